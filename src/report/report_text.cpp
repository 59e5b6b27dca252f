#include "report/report_text.h"

#include <QList>
#include <QString>

#include <cstdio>

namespace {

// XML 1.0 has no place for these, not even as character references.
bool IsNonCharacter(char32_t code) {
    return code == 0xfffe || code == 0xffff || (code >= 0xd800 && code <= 0xdfff);
}

void Append(QString& out, char32_t code) {
    out += QString::fromUcs4(&code, 1);
}

// A character as it is shown: a control character by its picture (U+2400 to U+2421), a C1 control or a
// non-character as U+FFFD, anything else as it is.
void AppendVisible(QString& out, char32_t code) {
    if (code < 0x20)
        Append(out, 0x2400 + code);
    else if (code == 0x7f)
        Append(out, 0x2421);
    else if ((code >= 0x80 && code < 0xa0) || IsNonCharacter(code))
        Append(out, 0xfffd);
    else
        Append(out, code);
}

} // namespace

std::string EscapeMarkup(std::string_view text) {
    // Qt's UTF-8 decoder turns every byte that is not part of valid UTF-8 into U+FFFD.
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    out.reserve(decoded.size() + decoded.size() / 8);
    for (const char32_t code : decoded.toUcs4()) {
        switch (code) {
        case '&':
            out += u"&amp;";
            break;
        case '<':
            out += u"&lt;";
            break;
        case '>':
            out += u"&gt;";
            break;
        case '"':
            out += u"&quot;";
            break;
        case '\'':
            out += u"&#39;";
            break;
        // As references they survive attribute-value normalisation, which turns them into blanks.
        case '\t':
            out += u"&#9;";
            break;
        case '\n':
            out += u"&#10;";
            break;
        case '\r':
            out += u"&#13;";
            break;
        default:
            AppendVisible(out, code);
        }
    }
    return out.toStdString();
}

std::string VisibleText(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    out.reserve(decoded.size());
    for (const char32_t code : decoded.toUcs4())
        AppendVisible(out, code);
    return out.toStdString();
}

std::string JoinedValues(const StepOutcome& step) {
    std::string joined;
    for (const std::string& value : step.values) {
        if (!joined.empty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

std::string SecondsText(std::int64_t milliseconds) {
    if (milliseconds < 0)
        milliseconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}
