#pragma once
// The answers of the save wizard, read by the save driver.
#include <functional>

#include "writers/save_options.h"

class QWidget;
struct UiServices;

// Shows the save wizard modally, starting from the given answers; true when the
// person pressed Finish, with the answers in options.
bool RunSaveWizard(const UiServices& services, QWidget* parent, SaveWizardOptions& options);

// How the frame obtains the answers; tests put their own answers in its place.
using SaveOptionsSource = std::function<bool(SaveWizardOptions& options)>;
