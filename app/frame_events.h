#pragma once
// Requests the frame handles later, from its own event loop, as posted
// events. A folder request carries the folder's stable id,
// never a tree-item pointer, so a deleted item is simply not found.
#include <QEvent>

#include "engine/sinks.h"

class FrameEvent : public QEvent {
public:
    enum Kind {
        SelectFile = QEvent::User + 100,
        ShowHelpTopic = QEvent::User + 101,
        FolderSelected = QEvent::User + 200,
    };

    explicit FrameEvent(Kind kind, quint64 value = 0) : QEvent(Type(kind)), m_value(value) {}
    quint64 Value() const { return m_value; }

private:
    quint64 m_value;
};
