// The application object: owns the one AppState of the run and runs the main window until it closes.
#pragma once

#include "ui/app_state.h"

class IMessageBoxService;

class CTesterApp {
public:
    CTesterApp() = default;
    // Runs the main window until it closes; returns the program's exit code.
    int Run(IMessageBoxService* boxes = nullptr);

private:
    // First member: created before the main window and destroyed after it, and with it the port.
    AppState m_state;
};
