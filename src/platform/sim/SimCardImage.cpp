#include "platform/sim/SimCardImage.h"

#include <algorithm>

namespace sim {

namespace {

void PutText(std::vector<std::uint8_t>& area, std::size_t offset, std::size_t length,
             const std::string& text) {
    const std::size_t n = std::min(length, text.size());
    for (std::size_t i = 0; i < n; ++i)
        area[offset + i] = static_cast<std::uint8_t>(text[i]);
}

} // namespace

std::vector<std::uint8_t> BuildCardArea(const CardImage& card) {
    std::vector<std::uint8_t> area(kCardAreaBytes, 0);
    for (std::size_t k = 0; k < card.correctionValues.size(); ++k)
        std::copy(card.correctionValues[k].begin(), card.correctionValues[k].end(), area.data() + 6 + 4 * k);
    PutText(area, 257, 32, card.cardType);
    PutText(area, 289, 20, card.serial);
    PutText(area, 309, 32, card.customerName);
    PutText(area, 341, 10, card.customerNumber);
    PutText(area, 351, 2, card.purchaseDay);
    PutText(area, 353, 2, card.purchaseMonth);
    PutText(area, 355, 4, card.purchaseYear);
    PutText(area, 359, 10, card.dacName);
    std::copy(card.softwareOptions.begin(), card.softwareOptions.end(), area.data() + 400);
    return area;
}

void WriteCardImage(std::vector<std::uint8_t>& eeprom, const CardImage& card, int protocol) {
    if (eeprom.size() < 8192) eeprom.resize(8192, 0xFF);
    const std::vector<std::uint8_t> area = BuildCardArea(card);
    const unsigned base = protocol == 2 ? kCardBase2 : kCardBase1;
    std::copy(area.begin(), area.end(), eeprom.data() + base);
    std::copy(card.daPoti.begin(), card.daPoti.end(), eeprom.data() + kDaPotiBase);
}

void LoadCardImage(SimBox& box, const CardImage& card) {
    const int protocol = box.Protocol();
    box.SetEeprom(protocol == 2 ? kCardBase2 : kCardBase1, BuildCardArea(card));
    box.SetEeprom(kDaPotiBase, std::vector<std::uint8_t>(card.daPoti.begin(), card.daPoti.end()));
}

CardImage PresetCard(std::uint32_t moduleIdent) {
    CardImage card;
    card.moduleIdent = moduleIdent;
    if (moduleIdent < 1 || moduleIdent > 17) return card;

    const std::string number = (moduleIdent < 10 ? "0" : "") + std::to_string(moduleIdent);
    card.cardType = "USB Plano M" + number;
    card.serial = "SV4U-" + number + "-00" + number;
    card.customerName = "Versuchsfeld Nord";
    card.customerNumber = "K-40" + number;
    card.purchaseDay = "15";
    card.purchaseMonth = "06";
    card.purchaseYear = "2019";
    switch (moduleIdent) {
    case 6:
    case 7:
    case 8:
    case 12:
    case 13:
    case 14:
        card.dacName = "AD5764";
        break;
    case 15:
        card.dacName = "PCM1798";
        break;
    case 17:
        card.dacName = "BB8734";
        break;
    case 3:
    case 9:
    case 11:
    case 16:
        break; // no analog outputs
    default:
        card.dacName = "BB7734";
        break;
    }
    for (std::size_t i = 0; i < card.softwareOptions.size(); ++i)
        card.softwareOptions[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t k = 0; k < card.correctionValues.size(); ++k)
        card.correctionValues[k] = {static_cast<std::uint8_t>(k), 0x10, 0x20,
                                    static_cast<std::uint8_t>(0x30 + k)};
    for (std::size_t i = 0; i < card.daPoti.size(); ++i)
        card.daPoti[i] = static_cast<std::uint8_t>(0x80 + i);
    return card;
}

std::uint32_t RevisionRegister(std::uint32_t revision) {
    return (revision & 0x0000FF00u) | ((revision & 0xFFu) << 16) | ((revision >> 16) & 0xFFu);
}

ModuleRegisters PresetModule(std::uint32_t moduleIdent) {
    ModuleRegisters module;
    module.moduleIdent = moduleIdent;
    module.fpgaRevision = 0x140201;
    // AD and DA samples of 16 bits (bits 13..15 and 10..12 = 2), 80 MHz base clock (bits 8..9);
    // the audio module has 24-bit samples.
    module.properties = moduleIdent == 15 ? 0x6D00u : 0x4900u;
    module.counterIdent = moduleIdent == 9 ? 0x1000u : 0u;
    switch (moduleIdent) {
    case 2:
    case 6:
    case 7:
    case 9:
        module.portDirections = 0x000Cu; // 4-bit ports 0, 1 inputs, 2, 3 outputs
        break;
    case 10:
    case 14:
        module.portDirections = 0x0540u; // 8-bit ports 0..2 inputs, 3..5 outputs (bits 2i)
        break;
    default:
        module.portDirections = 0;
        break;
    }
    return module;
}

void ApplyModule(BoxConfig& config, const ModuleRegisters& module) {
    config.registers[39] = module.moduleIdent;
    config.registers[31] = RevisionRegister(module.fpgaRevision);
    config.registers[30] = module.properties;
    config.registers[127] = module.counterIdent;
    config.registers[17] = module.portDirections;
}

BoxConfig PresetBox(std::uint32_t moduleIdent, int protocol) {
    BoxConfig config;
    config.firmware = {0x03, static_cast<std::uint8_t>(protocol == 2 ? 0x08 : 0x07), 0x20};
    ApplyModule(config, PresetModule(moduleIdent));
    WriteCardImage(config.eeprom, PresetCard(moduleIdent), protocol);
    return config;
}

} // namespace sim
