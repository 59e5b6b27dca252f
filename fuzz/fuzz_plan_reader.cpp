// The test-plan reader over any text: it never crashes, every plan it takes keeps the limits (file size,
// text lengths, number of steps), and every request of it is one the window's builders accept, so that a
// plan that has passed the check never meets a refusal mid-run. A plan that names a profile gets the demo
// controller's, so that steps by parameter name and values in units are taken through the same checks.
#include "fuzz_rig.h"

#include "run/headless_tester.h"
#include "run/parameter_profile.h"
#include "run/plan_reader.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace {

// The example profile, read once; any profile a plan names is this one.
PlanProfileRead ExampleProfile(const std::string&) {
    static const PlanProfileRead profile = []() -> PlanProfileRead {
        std::ifstream in(KESTRAVON_EXAMPLES_DIR "/simulator-parameters.toml", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto read = ReadParameterProfile(text, "simulator-parameters.toml");
        if (auto* error = std::get_if<PlanError>(&read))
            return *error;
        return std::make_shared<const ParameterProfile>(std::get<ParameterProfile>(std::move(read)));
    }();
    return profile;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = ReadPlan(text, "fuzz.toml", ExampleProfile);
    if (const auto* error = std::get_if<PlanError>(&read)) {
        FUZZ_REQUIRE(error->where.line >= 1 && error->where.column >= 1);
        FUZZ_REQUIRE(!error->message.empty());
        return 0;
    }
    const Plan& plan = std::get<Plan>(read);
    FUZZ_REQUIRE(size <= kMaxPlanBytes);
    // Characters of UTF-8: bytes that do not continue one.
    const auto characters = [](const std::string& text) {
        std::size_t count = 0;
        for (const char c : text)
            count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return count;
    };
    FUZZ_REQUIRE(characters(plan.name) <= kMaxPlanTextChars && characters(plan.port) <= kMaxPlanTextChars);
    FUZZ_REQUIRE(!plan.steps.empty() && plan.steps.size() <= kMaxPlanSteps);
    for (const PlanStep& step : plan.steps) {
        FUZZ_REQUIRE(step.count >= 1 && step.count <= 10);
        FUZZ_REQUIRE(characters(step.name) <= kMaxPlanTextChars);
        if (step.kind == StepKind::Read)
            FUZZ_REQUIRE(static_cast<int>(step.expect.size()) == step.count);
        FUZZ_REQUIRE(step.timeoutMs >= 0);
    }
    FUZZ_REQUIRE(!CheckPlanRequests(plan).has_value());
    return 0;
}
