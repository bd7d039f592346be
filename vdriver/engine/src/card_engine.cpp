#include "vdriver/card_engine.h"

#include <utility>

namespace zelvsc::engine {

std::optional<std::size_t> AnsweringRecord(const RecordQueue& records, const AnswerRule& rule,
                                           std::span<const std::uint8_t> apdu) {
    if (!rule.unmatched) {
        if (records.empty()) return std::nullopt;
        return 0;
    }
    for (std::size_t i = 0; i < records.size(); ++i)
        if (const CommandPattern* pattern = records[i].pattern.get(); pattern && pattern->Matches(apdu)) return i;
    return std::nullopt;
}

bool Performs(const RecordQueue& records, const AnswerRule& rule) {
    // A matching card performs every command, matched or not.
    return rule.unmatched || !records.empty();
}

CardAnswer Answer(RecordQueue& records, const AnswerRule& rule, std::span<const std::uint8_t> apdu) {
    CardAnswer answer;
    const std::optional<std::size_t> index = AnsweringRecord(records, rule, apdu);
    if (!index) {
        const std::uint16_t sw = rule.unmatched.value_or(0x6F00);
        answer.response = {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)};
        return answer;
    }
    auto at = records.begin() + static_cast<std::ptrdiff_t>(*index);
    answer.cmdId = at->cmdId;
    answer.response = std::move(at->data);
    records.erase(at);
    return answer;
}

}  // namespace zelvsc::engine
