/*
 * Fetches the raw card area from a board's EEPROM and, as a separate step that needs no board,
 * decodes it into a TFlashData. Decoding first takes the texts, date and option bytes from the
 * area, then lets the module default table fill the channel groups and replace some converter
 * data. That order matters, because a table row overrides what the stored converter name gave.
 */
#include "hardware/FlashUnit.h"

#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"

#include <cstring>
#include <iterator>

// The length bound matters as much as the zero byte: a text that fills its field has no
// terminator.
std::string FixedString(const std::uint8_t* field, std::size_t length) {
    std::string text;
    if (field == nullptr) return text;
    for (std::size_t i = 0; i < length && field[i] != 0; ++i)
        text.push_back(static_cast<char>(field[i]));
    return text;
}

BoardResult ReadCardInfoBlock(std::int32_t Board, TCardArea* buffer) {
    if (!IsBoardOpen(Board)) return ERR_NOT_OPEN;
    if (buffer == nullptr) return ERR_ARGUMENT;
    // Clearing first gives the unread bytes 0 to 160 a defined value; the correction values at
    // offsets 6 to 69 are among them and therefore read as 0 here.
    buffer->fill(0);
    const std::uint16_t base = AdapterOf(Board).ProtocolVersion() == 2 ? kCardAreaBase2 : kCardAreaBase1;
    for (std::size_t i = kCardAreaFirstRead; i < kCardAreaSize; ++i)
        (*buffer)[i] = ReadEepromByte(Board, static_cast<std::uint16_t>(base + i));
    // A box that went away answers no byte (each reads as 0): that is no card area.
    return IsBoardOpen(Board) ? 0 : ERR_NOT_OPEN;
}

namespace {

// Blanks and control characters (codes 32 and below) at the end of a text are dropped.
std::string TrimRight(std::string text) {
    // The cast keeps characters from 128 up: where char is signed they are negative and would be
    // dropped as if they were control characters.
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.pop_back();
    return text;
}

// Offset plus length must stay within the 432 bytes, as nothing is checked here.
std::string FieldText(const TCardArea& area, std::size_t offset, std::size_t length) {
    return FixedString(area.data() + offset, length);
}

// One module's defaults. The channel groups replace the decoded ones outright, while each
// converter field has a keep value of its own, since 0 is a real ident or unit count.
struct TModuleDefault {
    std::uint32_t Ident;
    TChannels AD, DA;
    std::uint8_t TTL;
    TChannels CT;
    int AdcIdent;        // -1: keep
    int AdcUnits;        // -1: keep
    const char* DacName; // null: keep
    int DacIdent;        // -1: keep
};

// Each group reads count, converter kind code, speed: {16, 2, 250} in the AD column is 16 inputs
// of kind 2 at up to 250 kS/s. Ident 11 has no row.
constexpr TModuleDefault kModuleDefaults[] = {
    {1, {16, 2, 250}, {4, 2, 10}, 16, {2, 4, 10000}, -1, -1, nullptr, -1},
    {2, {16, 2, 250}, {4, 2, 10}, 16, {2, 4, 10000}, -1, -1, nullptr, -1},
    {3, {8, 2, 250}, {0, 0, 0}, 8, {1, 4, 10000}, -1, -1, nullptr, -1},
    {4, {0, 0, 100}, {8, 2, 100}, 0, {0, 0, 0}, -1, 0, nullptr, -1},
    {5, {0, 0, 100}, {16, 2, 100}, 0, {0, 0, 0}, -1, 0, nullptr, -1},
    {6, {12, 2, 225}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_AD7656, 2, "AD5764", -1},
    {7, {2, 2, 3000}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_AD7621, 2, "AD5764", -1},
    {8, {6, 2, 225}, {0, 0, 0}, 8, {1, 4, 10000}, ADC_AD7656, 1, "AD5764", -1},
    {9, {0, 0, 100}, {0, 0, 0}, 16, {8, 4, 10000}, -1, 0, "", -1},
    {10, {16, 2, 250}, {4, 2, 10}, 48, {2, 4, 10000}, -1, 1, nullptr, -1},
    {12, {12, 2, 225}, {4, 2, 400}, 16, {2, 4, 10000}, ADC_AD7656, 2, "AD5764", -1},
    {13, {2, 2, 3000}, {4, 2, 400}, 16, {2, 4, 10000}, ADC_AD7621, 2, "AD5764", -1},
    {14, {12, 2, 225}, {4, 2, 10}, 48, {2, 4, 10000}, ADC_AD7656, 2, "AD5764", -1},
    {15, {4, 3, 216}, {2, 3, 400}, 0, {2, 4, 10000}, ADC_PCM4220, 2, "PCM1798", -1},
    {16, {8, 2, 1000}, {0, 0, 0}, 8, {1, 4, 10000}, ADC_ADAS3022, 1, nullptr, -1},
    {17, {16, 2, 2000}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_ADAS3022, 2, nullptr, DAC_BB8734},
};

// The chip texts in the order they are tried; each one that contains the stored name sets the
// converter kind, so the last match wins.
constexpr const char* kDacChips[] = {"BB7713", "BB7734", "AD5764", "BB8718", "BB8734", "PCM1798"};

} // namespace

bool ConvertEepromRecord(const TCardArea& area, TFlashData& flash, std::uint32_t moduleIdent) {
    TCardArea copy = area; // the caller's area stays as it is
    // Resets every field, so nothing from an earlier decode survives and groups that are not
    // stored start at zero.
    flash = TFlashData{};

    flash.Fertigung.Name.Assign(TrimRight(FieldText(copy, kCardType, 32)));
    flash.Karte.Name = flash.Fertigung.Name;
    flash.Fertigung.Nummer.Assign(TrimRight(FieldText(copy, kCardSerial, 20)));
    flash.Kunde.Name.Assign(TrimRight(FieldText(copy, kCardCustomerName, 32)));
    flash.Kunde.Nummer.Assign(TrimRight(FieldText(copy, kCardCustomerNumber, 10)));

    // Purchase date, untrimmed. A year whose first digit is neither 1 nor 2 is a two-digit year:
    // it moves behind the century, 19 for 9x and 20 otherwise.
    flash.Kunde.Kaufdatum.Tag.Assign(FieldText(copy, kCardPurchaseDay, 2));
    flash.Kunde.Kaufdatum.Monat.Assign(FieldText(copy, kCardPurchaseMonth, 2));
    const std::uint8_t year0 = copy[kCardPurchaseYear];
    if (year0 != '1' && year0 != '2') {
        // The two digits must move before the century overwrites them: "98" becomes "1998" and
        // "05" becomes "2005".
        copy[kCardPurchaseYear + 2] = copy[kCardPurchaseYear];
        copy[kCardPurchaseYear + 3] = copy[kCardPurchaseYear + 1];
        copy[kCardPurchaseYear] = year0 == '9' ? '1' : '2';
        copy[kCardPurchaseYear + 1] = year0 == '9' ? '9' : '0';
    }
    flash.Kunde.Kaufdatum.Jahr.Assign(FieldText(copy, kCardPurchaseYear, 4));

    // These converter values stand when the module has no table row or its row says keep.
    flash.ADC.Ident = ADC_AD7663;
    flash.ADC.Units = 1;

    // Upper case is needed because the chip texts are compared case-sensitively; only a to z are
    // changed.
    std::string dacName = TrimRight(FieldText(copy, kCardDacName, 10));
    for (char& c : dacName)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    flash.DAC.Name.Assign(dacName);
    flash.DAC.Ident = DAC_BB7713;
    // An empty name is contained in every text and would select the last chip, so it keeps BB7713.
    if (!dacName.empty()) {
        // The index is cast to EDAC, so kDacChips must keep the enum's order. The stored name has
        // to lie inside the chip text, not the reverse: "BB87" matches entries 3 and 4 and ends as
        // DAC_BB8734, while "BB8718X" matches none and stays at BB7713.
        for (std::size_t k = 0; k < std::size(kDacChips); ++k)
            if (std::string_view(kDacChips[k]).find(dacName) != std::string_view::npos)
                flash.DAC.Ident = static_cast<EDAC>(k);
    }

    // Copied raw rather than through FieldText, which would stop at the first zero option byte.
    std::memcpy(flash.SW_Option.Erweiterung.data(), copy.data() + kCardSoftwareOptions,
                flash.SW_Option.Erweiterung.size());

    // For an ident without a row the loop changes nothing: the channel counts stay 0 and the
    // converters keep the values set above.
    for (const TModuleDefault& row : kModuleDefaults) {
        if (row.Ident != moduleIdent) continue;
        flash.AD = row.AD;
        flash.DA = row.DA;
        flash.TTL.Anzahl = row.TTL;
        flash.CT = row.CT;
        if (row.AdcIdent >= 0) flash.ADC.Ident = static_cast<EADC>(row.AdcIdent);
        if (row.AdcUnits >= 0) flash.ADC.Units = static_cast<std::uint32_t>(row.AdcUnits);
        if (row.DacName != nullptr) flash.DAC.Name.Assign(row.DacName);
        // Name and ident are replaced independently: module 17 keeps the stored name but always
        // gets DAC_BB8734.
        if (row.DacIdent >= 0) flash.DAC.Ident = static_cast<EDAC>(row.DacIdent);
        break;
    }
    return true;
}
