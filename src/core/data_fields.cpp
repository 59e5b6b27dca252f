#include "core/data_fields.h"

std::string DataFieldCaption(ValuesPage page, int index) {
    const int number = page == ValuesPage::Std ? index : index + 1;
    // The captions line up: a one-digit number stands after a blank.
    return number < 10 ? "数据 " + std::to_string(number) : "数据" + std::to_string(number);
}
