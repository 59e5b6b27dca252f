/*
 * Turns one exchange event into a line of JSON and supplies the pieces for it: kind names, UTC
 * time text, hexadecimal bytes and quoted strings. ExchangeJsonLine joins these pieces in a fixed
 * key order and leaves out keys that do not apply. Free text goes through JsonQuoted, which relies
 * on the UTF-8 check to replace broken bytes, so odd input cannot break the line's syntax.
 */
#include "core/exchange_record.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace {

// Indexed by the numeric value of ExchangeKind, so the order must match the enumerators. A new
// kind needs its name at the same position, because both name lookups use this table.
constexpr std::array<std::string_view, 7> kKindNames = {"sent",     "received", "opened", "closed",
                                                        "settings", "lost",     "note"};

// The length of the UTF-8 sequence that starts at text[i], or 0 when none valid starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80)
        return 1;
    // The lead byte's high bits give the length and its low bits start the code. `minimum` is the
    // smallest code that needs this length. For the bytes c3 a9, the code starts as 3 and becomes
    // (3 << 6) | 0x29 = 0xe9, which is above 0x80 and so accepted.
    if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, before the loop could read past
    // it.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not valid UTF-8.
    if (code < minimum || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return length;
}

} // namespace

std::string_view ExchangeKindName(ExchangeKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ExchangeKind> ExchangeKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name)
            return static_cast<ExchangeKind>(i);
    }
    return std::nullopt;
}

std::string UtcIsoMillis(std::int64_t utcMs) {
    using namespace std::chrono;
    if (utcMs < 0)
        utcMs = 0;
    const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(utcMs)));
    const year_month_day date(day);
    // Milliseconds since midnight, never negative because of the clamp above. For example,
    // 59909123 splits into 16 hours, 38 minutes, 29 seconds and 123 milliseconds.
    const std::int64_t inDay = utcMs - duration_cast<milliseconds>(day.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                  static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
    return text;
}

std::int64_t UtcNowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string HexBytesWithBlanks(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

std::string JsonQuoted(std::string_view text) {
    std::string quoted = "\"";
    quoted.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, so that bytes from 0x80 up do not compare as negative and fall into the
        // control character branch.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
            ++i;
        } else if (const std::size_t length = Utf8SequenceLength(text, i); length != 0) {
            quoted.append(text.substr(i, length));
            i += length;
        } else {
            quoted += "\xef\xbf\xbd"; // U+FFFD
            // Only one byte is skipped, so valid text right after a bad byte survives: c3 41
            // becomes U+FFFD followed by "A".
            ++i;
        }
    }
    return quoted + '"';
}

std::string ExchangeJsonLine(const ExchangeEvent& event) {
    std::string line = "{\"utc\":\"" + UtcIsoMillis(event.utcMs) +
                       "\",\"t_ms\":" + std::to_string(event.monotonicMs) + ",\"dir\":\"" +
                       std::string(ExchangeKindName(event.kind)) + '"';
    if (!event.protocol.empty())
        line += ",\"protocol\":" + JsonQuoted(event.protocol);
    if (event.kind == ExchangeKind::Sent || event.kind == ExchangeKind::Received)
        line += ",\"bytes\":\"" + HexBytesWithBlanks(event.bytes.data(), event.bytes.size()) + '"';
    // The verdict decides whether both keys appear. A response with a verdict but no values still
    // writes an empty "values" array.
    if (event.verdict) {
        line += ",\"verdict\":" + JsonQuoted(*event.verdict) + ",\"values\":[";
        for (std::size_t i = 0; i < event.values.size(); ++i) {
            if (i > 0)
                line += ',';
            line += JsonQuoted(event.values[i]);
        }
        line += ']';
    }
    if (!event.text.empty())
        line += ",\"text\":" + JsonQuoted(event.text);
    return line + '}';
}
