// Decoding of the EEPROM card area into the card description, and its reading from a box.
#include "hardware/FlashUnit.h"

#include "HardwareFixture.h"
#include "device/Registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TCardArea AreaOf(const sim::CardImage& card) {
    const std::vector<std::uint8_t> bytes = sim::BuildCardArea(card);
    TCardArea area{};
    // The copy takes the area's size, not the vector's, so BuildCardArea has to return at least
    // that many bytes.
    std::memcpy(area.data(), bytes.data(), area.size());
    return area;
}

// Writes just the characters given, without a closing zero: bytes of a longer earlier text stay
// behind the new one. The offset and the length together must stay within the area.
void Put(TCardArea& area, std::size_t offset, std::string_view bytes) {
    std::memcpy(area.data() + offset, bytes.data(), bytes.size());
}

TFlashData Convert(const TCardArea& area, std::uint32_t ident) {
    TFlashData flash;
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so does not
    // compile in a function that returns a record.
    EXPECT_TRUE(ConvertEepromRecord(area, flash, ident));
    return flash;
}

TEST(FixedString, StopsAtTheFirstZeroOrTheFieldLength) {
    const std::uint8_t field[] = {'A', 'B', 'C', 0, 'D'};
    EXPECT_EQ(FixedString(field, 5), "ABC");
    // The length counts when no zero comes before it: two bytes of the field give AB.
    EXPECT_EQ(FixedString(field, 2), "AB");
    EXPECT_EQ(FixedString(nullptr, 5), "");
}

TEST(ConvertEepromRecord, AllZeroAreaGivesEmptyTextsAndTheModuleDefaults) {
    TCardArea area{};
    // Compared after the conversion to show that it leaves its input unchanged.
    const TCardArea before = area;
    TFlashData flash;
    flash.Kunde.Name.Assign("old contents"); // the whole record is rewritten
    flash.HW_Option.Erweiterung[3] = 9;
    ASSERT_TRUE(ConvertEepromRecord(area, flash, 6));
    EXPECT_EQ(area, before);
    EXPECT_TRUE(flash.Fertigung.Name.Empty());
    EXPECT_TRUE(flash.Karte.Name.Empty());
    EXPECT_TRUE(flash.Fertigung.Nummer.Empty());
    EXPECT_TRUE(flash.Kunde.Name.Empty());
    EXPECT_TRUE(flash.Kunde.Kaufdatum.Tag.Empty());
    EXPECT_TRUE(flash.Kunde.Kaufdatum.Monat.Empty());
    EXPECT_EQ(flash.Kunde.Kaufdatum.Jahr, "20"); // a first year byte that is neither 1 nor 2
    EXPECT_EQ(flash.HW_Option.Erweiterung[3], 0);
    // Ident 6: a simultaneous module with the AD5764 named, the kind still derived from the empty name.
    EXPECT_EQ(flash.AD.Anzahl, 12);
    EXPECT_EQ(flash.AD.Speed, 225);
    EXPECT_EQ(flash.ADC.Ident, ADC_AD7656);
    EXPECT_EQ(flash.ADC.Units, 2u);
    EXPECT_EQ(flash.DAC.Name, "AD5764");
    // The kind is worked out from the stored name before the module defaults replace that name.
    // That is why the record can name the AD5764 and still carry the kind for a name that matches
    // nothing.
    EXPECT_EQ(flash.DAC.Ident, DAC_BB7713);
}

TEST(ConvertEepromRecord, TextsEndAtZeroAndLoseTrailingBlanks) {
    TCardArea area{};
    Put(area, kCardSerial, "ABCDEFGHIJKLMNOPQRST"); // 20 characters, no zero byte
    // All 19 characters are stored. Blank, tab, carriage return and line feed are cut from the
    // end, while the two leading blanks and the inner ones stay.
    Put(area, kCardCustomerName, std::string("  Meier & Co \t\r\n   ", 19));
    Put(area, kCardType, "Plano 16  ");
    // A control code at the end is cut like a blank: the byte 1 after K-17 does not show in the
    // number.
    Put(area, kCardCustomerNumber, "K-17\x01");
    TFlashData flash = Convert(area, 0);
    EXPECT_EQ(flash.Fertigung.Nummer, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(flash.Kunde.Name, "  Meier & Co"); // leading blanks stay
    // The one stored card type fills two fields, Fertigung.Name and Karte.Name.
    EXPECT_EQ(flash.Fertigung.Name, "Plano 16");
    EXPECT_EQ(flash.Karte.Name, "Plano 16");
    EXPECT_EQ(flash.Kunde.Nummer, "K-17");

    // The explicit length is needed, as a string built from the plain literal would end at the
    // inner zero and leave out ABCDE.
    Put(area, kCardSerial, std::string("12345\0ABCDE", 11)); // a zero at position 5
    EXPECT_EQ(Convert(area, 0).Fertigung.Nummer, "12345");
    Put(area, kCardSerial, std::string(20, '\0'));
    EXPECT_TRUE(Convert(area, 0).Fertigung.Nummer.Empty());
    // Bytes above 127 are characters, not control codes.
    Put(area, kCardType,
        "Pr\xFC"
        "f\xE9");
    // The five new bytes replace Plano from the earlier type, and its rest, a blank and 16, still
    // follows them. The literals are split because an f directly after \xFC would be read as
    // another hex digit.
    EXPECT_EQ(Convert(area, 0).Fertigung.Name, "Pr\xFC"
                                               "f\xE9"
                                               " 16");
}

// A year that begins with 1 or 2 is taken as four digits. Otherwise its first two characters get a
// century in front by the first of them: 98AB gives 19 and 98, 07zz gives 20 and 07.
TEST(ConvertEepromRecord, PurchaseDateAndTheTwoDigitYear) {
    struct {
        std::string stored, year;
    } const cases[] = {
        {"98AB", "1998"}, {"07zz", "2007"},   {"2019", "2019"}, {"1987", "1987"},
        {"9", "199"},     {"5\0\0\0", "205"}, {"", "20"},
    };
    for (const auto& c : cases) {
        // A fresh area for each case, as Put adds no closing zero: 9 written over 1987 would leave
        // 9987 in the field.
        TCardArea area{};
        Put(area, kCardPurchaseDay, "0");
        Put(area, kCardPurchaseMonth, "12");
        Put(area, kCardPurchaseYear, c.stored);
        const TFlashData flash = Convert(area, 0);
        EXPECT_EQ(flash.Kunde.Kaufdatum.Jahr.Str(), c.year) << "stored '" << c.stored << "'";
        EXPECT_EQ(flash.Kunde.Kaufdatum.Tag, "0");
        EXPECT_EQ(flash.Kunde.Kaufdatum.Monat, "12");
    }
    // Day and month are not trimmed.
    TCardArea area{};
    Put(area, kCardPurchaseDay, "7 ");
    EXPECT_EQ(Convert(area, 0).Kunde.Kaufdatum.Tag, "7 ");
}

// A stored name may be just part of a converter's name. BB87 fits both BB8718 and BB8734, and the
// later one wins; BB77 gives BB7734 in the same way. A name that fits none, such as XYZ, gives
// DAC_BB7713.
TEST(ConvertEepromRecord, DacKindFromTheStoredNameLastMatchWins) {
    struct {
        std::string stored, name;
        EDAC ident;
    } const cases[] = {
        {"bb8718 ", "BB8718", DAC_BB8718},
        {"BB87", "BB87", DAC_BB8734},
        {"BB77", "BB77", DAC_BB7734},
        {"7713", "7713", DAC_BB7713},
        {"pcm", "PCM", DAC_PCM1798},
        {"XYZ", "XYZ", DAC_BB7713},
        {"", "", DAC_BB7713},
        {"AD5764\t", "AD5764", DAC_AD5764},
    };
    for (const auto& c : cases) {
        TCardArea area{};
        Put(area, kCardDacName, c.stored);
        const TFlashData flash = Convert(area, 0); // ident 0: no defaults touch the converter
        EXPECT_EQ(flash.DAC.Ident, c.ident) << c.stored;
        // The name is kept in capitals and without trailing blanks, also when it matches no known
        // converter: pcm becomes PCM, not PCM1798.
        EXPECT_EQ(flash.DAC.Name.Str(), c.name) << c.stored;
    }
}

TEST(ConvertEepromRecord, ModuleDefaultsOfSomeIdents) {
    TCardArea area{};
    // BB7734 is not the fallback kind, so DAC_BB7734 in the results below shows that the kind came
    // from this name.
    Put(area, kCardDacName, "BB7734");
    Put(area, kCardSoftwareOptions, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A");

    const TFlashData one = Convert(area, 1);
    EXPECT_EQ(one.AD.Anzahl, 16);
    EXPECT_EQ(one.AD.Wandler, 2);
    EXPECT_EQ(one.AD.Speed, 250);
    EXPECT_EQ(one.DA.Anzahl, 4);
    EXPECT_EQ(one.DA.Speed, 10);
    EXPECT_EQ(one.TTL.Anzahl, 16);
    EXPECT_EQ(one.TTL.Wandler, 0);
    EXPECT_EQ(one.CT.Anzahl, 2);
    EXPECT_EQ(one.CT.Wandler, 4);
    EXPECT_EQ(one.CT.Speed, 10000);
    EXPECT_EQ(one.ADC.Ident, ADC_AD7663);
    EXPECT_EQ(one.ADC.Units, 1u);
    EXPECT_EQ(one.DAC.Ident, DAC_BB7734);
    // The stored bytes are 1 to 10, each one more than its index, so a copy shifted by a byte
    // would show at either end.
    EXPECT_EQ(one.SW_Option.Erweiterung[0], 1);
    EXPECT_EQ(one.SW_Option.Erweiterung[9], 10);
    EXPECT_EQ(one.iCT.Anzahl, 0);
    EXPECT_EQ(one.PWM.Anzahl, 0);

    const TFlashData four = Convert(area, 4); // output module
    EXPECT_EQ(four.AD.Anzahl, 0);
    // A module without AD channels still gets an AD speed from its row, so the channel count and
    // not the speed tells whether there are AD inputs.
    EXPECT_EQ(four.AD.Speed, 100);
    EXPECT_EQ(four.DA.Anzahl, 8);
    EXPECT_EQ(four.ADC.Units, 0u);

    const TFlashData eight = Convert(area, 8); // the name is replaced, the kind stays derived
    EXPECT_EQ(eight.DAC.Name, "AD5764");
    EXPECT_EQ(eight.DAC.Ident, DAC_BB7734);
    EXPECT_EQ(eight.AD.Anzahl, 6);
    EXPECT_EQ(eight.ADC.Units, 1u);

    const TFlashData nine = Convert(area, 9); // counter module: name emptied
    EXPECT_TRUE(nine.DAC.Name.Empty());
    EXPECT_EQ(nine.DAC.Ident, DAC_BB7734);
    EXPECT_EQ(nine.CT.Anzahl, 8);
    EXPECT_EQ(nine.TTL.Anzahl, 16);

    const TFlashData fifteen = Convert(area, 15);
    EXPECT_EQ(fifteen.AD.Wandler, 3);
    EXPECT_EQ(fifteen.AD.Speed, 216);
    EXPECT_EQ(fifteen.ADC.Ident, ADC_PCM4220);
    EXPECT_EQ(fifteen.DAC.Name, "PCM1798");

    const TFlashData seventeen = Convert(area, 17); // kind set, name kept
    EXPECT_EQ(seventeen.DAC.Ident, DAC_BB8734);
    EXPECT_EQ(seventeen.DAC.Name, "BB7734");
    EXPECT_EQ(seventeen.ADC.Ident, ADC_ADAS3022);
    EXPECT_EQ(seventeen.AD.Speed, 2000);

    // Without a row the AD converter still reads as one AD7663 unit, so ADC alone does not show
    // that an ident is unknown. The largest value checks that an ident far outside the table is
    // handled like 0.
    for (std::uint32_t ident : {0u, 11u, 18u, 0xFFFFFFFFu}) { // no row: groups stay empty
        const TFlashData none = Convert(area, ident);
        EXPECT_EQ(none.AD.Anzahl, 0) << ident;
        EXPECT_EQ(none.AD.Speed, 0) << ident;
        EXPECT_EQ(none.TTL.Anzahl, 0) << ident;
        EXPECT_EQ(none.ADC.Ident, ADC_AD7663) << ident;
        EXPECT_EQ(none.ADC.Units, 1u) << ident;
        EXPECT_EQ(none.DAC.Name, "BB7734") << ident;
    }
}

// Every row of the module default table: AD, DA and CT as Anzahl/Wandler/Speed, TTL.Anzahl, the
// AD converter and the DA converter's name and kind over a stored name of BB8718.
TEST(ConvertEepromRecord, ModuleDefaultTable) {
    struct Row {
        std::uint32_t ident;
        TChannels ad, da;
        std::uint8_t ttl;
        TChannels ct;
        EADC adc;
        std::uint32_t units;
        const char* dacName;
        // The kind expected after the conversion. It follows the stored BB8718 in every row but
        // 17, whose defaults set the kind themselves.
        EDAC dac;
    };
    // Ident 11 is left out because it has no defaults; ModuleDefaultsOfSomeIdents checks it among
    // the idents without a row.
    const Row rows[] = {
        {1, {16, 2, 250}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_AD7663, 1, "BB8718", DAC_BB8718},
        {2, {16, 2, 250}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_AD7663, 1, "BB8718", DAC_BB8718},
        {3, {8, 2, 250}, {0, 0, 0}, 8, {1, 4, 10000}, ADC_AD7663, 1, "BB8718", DAC_BB8718},
        {4, {0, 0, 100}, {8, 2, 100}, 0, {0, 0, 0}, ADC_AD7663, 0, "BB8718", DAC_BB8718},
        {5, {0, 0, 100}, {16, 2, 100}, 0, {0, 0, 0}, ADC_AD7663, 0, "BB8718", DAC_BB8718},
        {6, {12, 2, 225}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_AD7656, 2, "AD5764", DAC_BB8718},
        {7, {2, 2, 3000}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_AD7621, 2, "AD5764", DAC_BB8718},
        {8, {6, 2, 225}, {0, 0, 0}, 8, {1, 4, 10000}, ADC_AD7656, 1, "AD5764", DAC_BB8718},
        {9, {0, 0, 100}, {0, 0, 0}, 16, {8, 4, 10000}, ADC_AD7663, 0, "", DAC_BB8718},
        {10, {16, 2, 250}, {4, 2, 10}, 48, {2, 4, 10000}, ADC_AD7663, 1, "BB8718", DAC_BB8718},
        {12, {12, 2, 225}, {4, 2, 400}, 16, {2, 4, 10000}, ADC_AD7656, 2, "AD5764", DAC_BB8718},
        {13, {2, 2, 3000}, {4, 2, 400}, 16, {2, 4, 10000}, ADC_AD7621, 2, "AD5764", DAC_BB8718},
        {14, {12, 2, 225}, {4, 2, 10}, 48, {2, 4, 10000}, ADC_AD7656, 2, "AD5764", DAC_BB8718},
        {15, {4, 3, 216}, {2, 3, 400}, 0, {2, 4, 10000}, ADC_PCM4220, 2, "PCM1798", DAC_BB8718},
        {16, {8, 2, 1000}, {0, 0, 0}, 8, {1, 4, 10000}, ADC_ADAS3022, 1, "BB8718", DAC_BB8718},
        {17, {16, 2, 2000}, {4, 2, 10}, 16, {2, 4, 10000}, ADC_ADAS3022, 2, "BB8718", DAC_BB8734},
    };
    const auto expectChannels = [](const TChannels& got, const TChannels& want) {
        EXPECT_EQ(got.Anzahl, want.Anzahl);
        EXPECT_EQ(got.Wandler, want.Wandler);
        EXPECT_EQ(got.Speed, want.Speed);
    };
    TCardArea area{};
    Put(area, kCardDacName, "BB8718");
    for (const Row& row : rows) {
        SCOPED_TRACE("ident " + std::to_string(row.ident));
        const TFlashData flash = Convert(area, row.ident);
        expectChannels(flash.AD, row.ad);
        expectChannels(flash.DA, row.da);
        expectChannels(flash.CT, row.ct);
        EXPECT_EQ(flash.TTL.Anzahl, row.ttl);
        // No module sets these two for TTL, which is why a row holds just the TTL channel count.
        EXPECT_EQ(flash.TTL.Wandler, 0);
        EXPECT_EQ(flash.TTL.Speed, 0);
        EXPECT_EQ(flash.ADC.Ident, row.adc);
        EXPECT_EQ(flash.ADC.Units, row.units);
        EXPECT_EQ(flash.DAC.Name.Str(), row.dacName);
        EXPECT_EQ(flash.DAC.Ident, row.dac);
    }
}

// The preset cards of the simulated box carry the DA converter names of their modules and
// decode to their converter kinds; idents outside 1..17 give an empty card.
TEST(ConvertEepromRecord, PresetCardsMatchTheirModules) {
    // The range includes 11, which has a preset card although it has no row of module defaults.
    for (std::uint32_t ident = 1; ident <= 17; ++ident) {
        const sim::CardImage card = sim::PresetCard(ident);
        const TFlashData flash = Convert(AreaOf(card), ident);
        SCOPED_TRACE("ident " + std::to_string(ident));
        EXPECT_EQ(card.moduleIdent, ident);
        EXPECT_FALSE(card.cardType.empty());
        EXPECT_EQ(flash.Fertigung.Name.Str(), card.cardType);
        EXPECT_EQ(flash.Fertigung.Nummer.Str(), card.serial);
        EXPECT_FALSE(flash.Fertigung.Nummer.Empty());
        EXPECT_EQ(flash.Kunde.Kaufdatum.Jahr, "2019");
        // Here the card itself stores the name that the module defaults would put in, so name and
        // kind agree. With another stored name these idents keep that name's kind, as the table
        // test above shows.
        switch (ident) {
        case 6:
        case 7:
        case 8:
        case 12:
        case 13:
        case 14:
            EXPECT_EQ(card.dacName, "AD5764");
            EXPECT_EQ(flash.DAC.Ident, DAC_AD5764);
            break;
        case 15:
            EXPECT_EQ(card.dacName, "PCM1798");
            EXPECT_EQ(flash.DAC.Ident, DAC_PCM1798);
            break;
        case 17:
            // Ident 17 gets this kind from its defaults whatever the card's name is, so the name
            // is not checked.
            EXPECT_EQ(flash.DAC.Ident, DAC_BB8734);
            break;
        default:
            break;
        }
    }
    for (std::uint32_t ident : {0u, 18u}) {
        const sim::CardImage card = sim::PresetCard(ident);
        // The ident asked for is kept even where there is no preset; the empty texts mark the card
        // as empty.
        EXPECT_EQ(card.moduleIdent, ident);
        EXPECT_TRUE(card.cardType.empty());
        EXPECT_TRUE(card.serial.empty());
    }
}

class CardInfoBlock : public HardwareTest {};

// HardwareTest supplies the simulated box and the adapters, and WithParamInterface the protocol
// version, so the same test body runs once for each protocol.
class CardInfoBlockProtocol : public HardwareTest, public ::testing::WithParamInterface<int> {};

TEST_P(CardInfoBlockProtocol, ReadsBytes161To431FromTheProtocolsBase) {
    const int protocol = GetParam();
    sim::CardImage card = sim::PresetCard(12);
    card.correctionValues[0] = {1, 2, 3, 4}; // bytes 6..9: not read here
    sim::BoxConfig config = sim::PresetBox(12, protocol);
    // Puts the changed card into the EEPROM image before the box is opened from it. The protocol
    // has to be the box's own, as it decides at which base the card area lies.
    sim::WriteCardImage(config.eeprom, card, protocol);
    auto box = OpenBox(config);
    // Makes sure that the adapter took the intended protocol; otherwise the read would use the
    // other base and the comparisons below would mislead.
    ASSERT_EQ(Adapters[0]->ProtocolVersion(), protocol);

    TCardArea area;
    // With every byte preset to 0xEE, zeros in front of kCardAreaFirstRead show that
    // ReadCardInfoBlock clears that part and does not just leave it alone.
    area.fill(0xEE);
    ASSERT_EQ(ReadCardInfoBlock(0, &area), 0);
    const TCardArea expected = AreaOf(card);
    // The card's correction values in this part are not zero, so zeros here also show that these
    // bytes were not fetched.
    for (std::size_t i = 0; i < kCardAreaFirstRead; ++i)
        ASSERT_EQ(area[i], 0) << i;
    for (std::size_t i = kCardAreaFirstRead; i < kCardAreaSize; ++i)
        ASSERT_EQ(area[i], expected[i]) << i;
    // The card area starts at 4096 or 6144; the DA potentiometer bytes stay at 4552..4559.
    const unsigned base = protocol == 2 ? 6144u : 4096u;
    // Eeprom takes addresses of the whole memory, so the card's offsets need the base added, while
    // kDaPotiAddress is used as it is under both protocols.
    EXPECT_EQ(box->Eeprom(base + kCardSerial), static_cast<std::uint8_t>(card.serial[0]));
    EXPECT_EQ(box->Eeprom(kDaPotiAddress), card.daPoti[0]);
    EXPECT_EQ(box->Eeprom(kDaPotiAddress + 7), card.daPoti[7]);

    // The area decodes although its front part is zero: serial number and converter name lie in
    // the part that was read.
    const TFlashData flash = Convert(area, 12);
    EXPECT_EQ(flash.Fertigung.Nummer.Str(), card.serial);
    EXPECT_EQ(flash.DAC.Ident, DAC_AD5764);
}

// The test takes 6144 for protocol 2 and 4096 for any other value, so a further protocol added
// here needs its base added there too.
INSTANTIATE_TEST_SUITE_P(Protocols, CardInfoBlockProtocol, ::testing::Values(1, 2));

TEST_F(CardInfoBlock, RefusesABoardThatIsNotOpenAndANullBuffer) {
    TCardArea area;
    area.fill(0xEE);
    EXPECT_EQ(ReadCardInfoBlock(0, &area), ERR_NOT_OPEN);
    // Indexes 16 and -1 give the same error as the closed board 0; there is no separate error for
    // a wrong index.
    EXPECT_EQ(ReadCardInfoBlock(16, &area), ERR_NOT_OPEN);
    EXPECT_EQ(ReadCardInfoBlock(-1, &area), ERR_NOT_OPEN);
    EXPECT_EQ(area[200], 0xEE); // untouched
    // From here board 0 is open, so that the null buffer is the one reason left for a refusal.
    auto box = OpenBox(sim::PresetBox(1));
    EXPECT_EQ(ReadCardInfoBlock(0, nullptr), ERR_ARGUMENT);
    EXPECT_TRUE(box->Commands().empty()); // nothing was read
    // A box that goes away during the read gave no card area.
    sim::SimBox* raw = box.get();
    // The box goes away only once its command list is no longer empty, so the read has already
    // begun on an open board. The Present check keeps Remove from being called a second time.
    box->SetRequestHook([raw](std::uint32_t) {
        if (raw->Present() && !raw->Commands().empty()) raw->Remove();
    });
    EXPECT_EQ(ReadCardInfoBlock(0, &area), ERR_NOT_OPEN);
    // Takes the hook out before the test ends, so that later requests no longer run it.
    box->SetRequestHook({});
}

} // namespace

namespace {

class PresetBoxes : public HardwareTest {};

// What identification reads of a preset box: module ident, FPGA revision with bytes 0 and 2
// exchanged, property word and counter-module ident.
TEST_F(PresetBoxes, CarryTheModuleRegisters) {
    // Bytes 0 and 2 change places and byte 1 stays: 14 02 01 becomes 01 02 14.
    EXPECT_EQ(sim::RevisionRegister(0x140201), 0x010214u);
    sim::BoxConfig config = sim::PresetBox(9, 1);
    // Set in the configuration before OpenBox, which builds the box from it. The revision 0x081004
    // is stored as 0x041008, and the three byte checks below take it apart from the low end.
    config.registers[31] = sim::RevisionRegister(0x081004);
    OpenBox(config);
    EXPECT_EQ(Adapters[0]->ProtocolVersion(), 1);
    EXPECT_EQ(ReadRegister(0, 39), 9u);
    const std::uint32_t revision = ReadRegister(0, 31);
    EXPECT_EQ(revision & 0xFFu, 0x08u); // byte 0 holds the revision's byte 2
    EXPECT_EQ((revision >> 8) & 0xFFu, 0x10u);
    EXPECT_EQ((revision >> 16) & 0xFFu, 0x04u);
    EXPECT_EQ(ReadRegister(0, 30), 0x4900u);
    EXPECT_EQ(ReadRegister(0, 127), 0x1000u);
    EXPECT_EQ(ReadRegister(0, 17), 0xCu);
}

} // namespace
