// The card description decoded from the box's EEPROM card area.
//
// Every box carries a 432-byte card area in its EEPROM: the card type, serial number, customer and
// purchase date, the DA converter's name and the software option bytes, and ahead of them one
// correction value per analog channel. The channel groups and the AD converter are not stored on
// the card: they follow from the module ident through the module default table.
#pragma once

#include "device/BoardResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum EADC : std::uint8_t {
    ADC_AD7663 = 0,
    ADC_AD7656 = 1,
    ADC_AD7621 = 2,
    ADC_PCM4220 = 3,
    ADC_ADAS3022 = 4
};
enum EDAC : std::uint8_t {
    DAC_BB7713 = 0,
    DAC_BB7734 = 1,
    DAC_AD5764 = 2,
    DAC_BB8718 = 3,
    DAC_BB8734 = 4,
    DAC_PCM1798 = 5
};

// An 8-bit text with a length byte and room for N characters; never zero-terminated.
template <std::size_t N> struct TShortString {
    static_assert(N >= 1 && N <= 255);
    std::uint8_t Length = 0;
    std::array<char, N> Chars{};

    static constexpr std::size_t Capacity() { return N; }
    std::string_view View() const { return std::string_view(Chars.data(), Length < N ? Length : N); }
    std::string Str() const { return std::string(View()); }
    // Stores the text cut to the capacity; the characters behind it become 0.
    void Assign(std::string_view text) {
        Chars.fill('\0');
        const std::size_t n = text.size() < N ? text.size() : N;
        for (std::size_t i = 0; i < n; ++i)
            Chars[i] = text[i];
        Length = static_cast<std::uint8_t>(n);
    }
    bool Empty() const { return Length == 0; }
    friend bool operator==(const TShortString& a, std::string_view b) { return a.View() == b; }
};

struct TDatum {
    TShortString<2> Tag;
    TShortString<2> Monat;
    TShortString<4> Jahr;
};

struct TTechnischeDaten {
    TShortString<1> Version;
    TShortString<1> Subversion;
    TShortString<1> Revision;
    TDatum Datum;
};

struct TSpeicher {
    std::uint32_t Size = 0;
    std::uint32_t Startadresse = 0;
};

struct TProcessor {
    TShortString<6> Maske;
    std::uint8_t Speed = 0;
    TShortString<4> DateCode;
    std::uint8_t Processortype = 0;
    TSpeicher XRAM;
    TSpeicher YRAM;
    TSpeicher PRAM;
};

struct TFlash {
    std::uint8_t Speed = 0;
    std::uint16_t Size = 0;
    std::uint32_t Base = 0;
};

struct TChannels {
    std::uint8_t Anzahl = 0;  // number of channels
    std::uint8_t Wandler = 0; // converter kind code
    std::uint16_t Speed = 0;  // for the analog inputs: the converter's top rate in kS/s
};

struct TKarte {
    TShortString<32> Name;
    TShortString<32> Hersteller;
    TShortString<32> Verkaeufer;
};

struct TFertigung {
    TShortString<32> Name;   // card type text
    TShortString<20> Nummer; // serial number
};

struct TKunde {
    TShortString<32> Name;
    TShortString<10> Nummer;
    TDatum Kaufdatum; // purchase date
};

struct TFlashErweiterung {
    std::array<std::uint8_t, 10> Erweiterung{};
};

struct TFlashRegistertabelle {
    std::array<std::uint8_t, 3072> Daten{};
};

struct TSinustabelle {
    std::array<std::uint8_t, 4100> Sinustabelle{};
};

struct TDAAbgleichKanal {
    std::uint8_t Poti0 = 0;
    std::uint8_t Poti1 = 0;
    std::uint8_t Poti2 = 0;
    std::uint8_t Poti3 = 0;
};

using TDAAbgleich = std::array<TDAAbgleichKanal, 8>;

struct TADAbgleichKanal {
    std::uint16_t Poti0 = 0;
    std::uint16_t Poti1 = 0;
    std::uint16_t Poti2 = 0;
    std::uint16_t Poti3 = 0;
};

using TADAbgleich = std::array<TADAbgleichKanal, 4>;

struct TProcReg {
    std::uint32_t PLL = 0;
    std::uint32_t AAR0 = 0;
    std::uint32_t AAR1 = 0;
    std::uint32_t AAR2 = 0;
    std::uint32_t AAR3 = 0;
    std::uint32_t OMR = 0;
    std::uint32_t BCR = 0;
    std::uint32_t DCR = 0;
};

struct TADC {
    EADC Ident = ADC_AD7663;
    std::uint32_t Units = 0; // converter devices of that kind on the module
};

struct TDAC {
    TShortString<10> Name;
    EDAC Ident = DAC_BB7713;
    std::uint32_t Units = 0;
};

struct TFpgaDaten {
    std::uint32_t Version = 0;
};

struct TFlashData {
    TTechnischeDaten Hardware;
    TTechnischeDaten Software;
    TTechnischeDaten Flashprogramm;
    TProcessor Processor;
    TProcessor CoProcessor;
    TFlash Flash;
    TChannels AD;
    TChannels DA;
    TChannels TTL;
    TChannels iCT;
    TChannels CT;
    TChannels PWM;
    TKarte Karte;
    TFertigung Fertigung;
    TKunde Kunde;
    TFlashErweiterung SW_Option;
    TFlashErweiterung HW_Option;
    std::array<std::uint8_t, 34> Reserviert{};
    TFlashRegistertabelle Registertabelle;
    TDAAbgleich DAAbgleich{};
    TADAbgleich ADAbgleich{};
    TProcReg ProcReg;
    TProcReg CoProcReg;
    TADC ADC;
    TDAC DAC;
    std::array<std::uint8_t, 168> Reserved_for_future_use{};
    std::uint32_t Sinuslaenge = 0;
    TSinustabelle Sinustabelle;
    TFpgaDaten FPGA;
};

// --- the EEPROM card area (stored format) ---

inline constexpr std::size_t kCardAreaSize = 432;
using TCardArea = std::array<std::uint8_t, kCardAreaSize>;

// Base address of the card area: 4096, or 6144 on boxes of protocol 2.
inline constexpr std::uint16_t kCardAreaBase1 = 4096;
inline constexpr std::uint16_t kCardAreaBase2 = 6144;
// The first byte of the card area that is read; the bytes before it stay 0.
inline constexpr std::size_t kCardAreaFirstRead = 161;

// Offsets inside the card area.
inline constexpr std::size_t kCardCorrectionValues = 6;  // 16 values of 4 bytes
inline constexpr std::size_t kCardType = 257;            // 32 bytes
inline constexpr std::size_t kCardSerial = 289;          // 20 bytes
inline constexpr std::size_t kCardCustomerName = 309;    // 32 bytes
inline constexpr std::size_t kCardCustomerNumber = 341;  // 10 bytes
inline constexpr std::size_t kCardPurchaseDay = 351;     // 2 digits
inline constexpr std::size_t kCardPurchaseMonth = 353;   // 2 digits
inline constexpr std::size_t kCardPurchaseYear = 355;    // 4 digits, or 2 followed by others
inline constexpr std::size_t kCardDacName = 359;         // 10 bytes
inline constexpr std::size_t kCardSoftwareOptions = 400; // 10 bytes

// The DA potentiometer bytes lie outside the card area at the same absolute addresses under both
// protocols: 4552 + 2k and 4553 + 2k are Poti2 and Poti3 of DA adjustment element k (k = 0..3).
inline constexpr std::uint16_t kDaPotiAddress = 4552;

// The field's text: its bytes up to the first zero byte, at most `length` bytes.
std::string FixedString(const std::uint8_t* field, std::size_t length);

// Reads bytes 161 to 431 of the board's card area into `buffer` (bytes 0 to 160 become 0).
// 0; ERR_NOT_OPEN when the board is not open (buffer untouched) or stopped being open during the
// read (the box went away: the bytes read since are not the card's); ERR_ARGUMENT for a null
// buffer.
[[nodiscard]] BoardResult ReadCardInfoBlock(std::int32_t Board, TCardArea* buffer);

// Decodes a card area into `flash` and completes it with the defaults of the module ident.
// The area is not changed. Always true.
bool ConvertEepromRecord(const TCardArea& area, TFlashData& flash, std::uint32_t moduleIdent);
