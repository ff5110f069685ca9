#pragma once
// The labelled lines of contacts, tasks, journal entries and appointments:
// which property each label shows. The engine writes the lines from these
// properties; the store writer reads the lines back into them.
#include <cstdint>
#include <span>

enum class LabelValue { Text, Date, Boolean, Long };

struct ItemLabel {
    const char* label;
    uint16_t id;        // a LID of the kind's property set when named, else a property id
    uint16_t fallback;  // a second LID read when the first yields nothing (0: none)
    bool named;
    LabelValue value;
};

std::span<const ItemLabel> ContactLabels();
std::span<const ItemLabel> TaskLabels();
std::span<const ItemLabel> JournalLabels();
std::span<const ItemLabel> AppointmentLabels();
