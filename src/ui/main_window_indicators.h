// What the pages reach of the main window beyond the protocol code's view of it.
#pragma once

#include "core/ui_services.h"

class IMainWindowIndicators : public IMainIndicators {
public:
    // Lit: a byte has arrived (icon 152); idle: icon 153.
    virtual void SetReceiveIndicatorLit(bool lit) = 0;
};
