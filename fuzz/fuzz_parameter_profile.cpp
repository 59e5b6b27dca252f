// The parameter-profile reader over any text: it never crashes, and every profile it takes keeps the limits
// (file size, text lengths, number of parameters, one parameter an address) and ranges that a register
// holds, which every value of the range turns back into unchanged.
#include "fuzz_rig.h"

#include "run/parameter_profile.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = ReadParameterProfile(text, "fuzz.toml");
    if (const auto* error = std::get_if<PlanError>(&read)) {
        FUZZ_REQUIRE(error->where.line >= 1 && error->where.column >= 1);
        FUZZ_REQUIRE(!error->message.empty());
        return 0;
    }
    const ParameterProfile& profile = std::get<ParameterProfile>(read);
    FUZZ_REQUIRE(size <= kMaxPlanBytes);
    FUZZ_REQUIRE(!profile.protocols.empty() && profile.protocols.size() <= 2);
    FUZZ_REQUIRE(!profile.parameters.empty() && profile.parameters.size() <= kMaxProfileParameters);
    std::set<int> addresses;
    for (const Parameter& parameter : profile.parameters) {
        FUZZ_REQUIRE(addresses.insert(parameter.address).second);
        FUZZ_REQUIRE(parameter.address >= 0 && parameter.address <= 0xFFFF);
        FUZZ_REQUIRE(parameter.decimals >= 0 && parameter.decimals <= kMaxParameterDecimals);
        FUZZ_REQUIRE(kMinParameterRaw <= parameter.minRaw && parameter.minRaw <= parameter.maxRaw &&
                     parameter.maxRaw <= kMaxParameterRaw);
        FUZZ_REQUIRE(parameter.names.size() <= kMaxParameterNames);
        for (const int end : {parameter.minRaw, parameter.maxRaw}) {
            const auto back = ParseParameterEntry(parameter, ScaledText(end, parameter.decimals));
            FUZZ_REQUIRE(std::holds_alternative<int>(back) && std::get<int>(back) == end);
        }
    }
    const std::vector<ReadBlock> blocks = ParameterReadBlocks(profile, 10);
    std::size_t covered = 0;
    for (const ReadBlock& block : blocks) {
        FUZZ_REQUIRE(block.count >= 1 && block.count <= 10);
        covered += static_cast<std::size_t>(block.count);
    }
    FUZZ_REQUIRE(covered == profile.parameters.size());
    return 0;
}
