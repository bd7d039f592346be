#pragma once
// Card steps that tests and benchmarks take on a lab: a card inserted through
// the driver, and a PC/SC client's view of a reader.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Inserts a card with the ATR into the reader through CDriverCom; true on success.
bool LabLoadCard(std::uint32_t reader, const std::vector<std::uint8_t>& atr);
// Waits up to limit until a PC/SC client sees a card in the reader (present)
// or no card (!present). The reader is named as the driver names it.
bool LabClientSeesCard(const std::u16string& reader, bool present, std::chrono::milliseconds limit);
