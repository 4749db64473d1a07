// The analog outputs of a simulated box.
//
// The box carries the output converter chip its card area names as DA converter (bytes 359 to
// 368 of the card area, at 4096, or 6144 on protocol 2; the name ends at a zero byte, trailing
// blanks do not count, letter case neither). Each of registers 32 to 35 feeds one converter of
// that chip, whose 24-bit input word the register's low 24 bits carry; output channel
// 4 x (register - 32) + the chip channel. The chips take these words:
//   BB7713, BB7734: bits 22-23 the chip channel, bits 16-21 zero, bits 0-15 the code.
//   AD5764:  bit 23 clear (write), bit 22 zero, bits 19-21 the register select (2: DAC data),
//            bits 16-18 the address (0 to 3 one channel, 4 all four), bits 0-15 the code.
//   BB8718:  bits 23, 22 clear, bits 16-21 the address (8 to 15: DAC data of channels 0 to 7;
//            channels 4 to 7 are not wired to outputs), bits 0-15 the code.
//   BB8734:  bits 23, 22 clear, bits 16-21 the address (4 to 7: DAC data of channels 0 to 3),
//            bits 0-15 the code.
// Any other word goes to a chip register that drives no output. The outputs are bipolar, offset
// binary: code 0 gives -10 V, 32768 gives 0 V, 65535 gives 10 V - 20/65536 V.
//
// PCM1798, the audio module's DA converter: register 33 takes the 24-bit sample of channel 0 and
// register 32 that of channel 1 (the low 24 bits, two's complement); full scale is +-10 V. The
// outputs sound only while bit 2 of the converter's control word (register 60) is set; they give
// 0 V otherwise. Registers 59 and 61 hold the mode words of the audio AD converters.
//
// An output gives 0 V and code 0 until its first write.
#include "platform/sim/SimKernel.h"

#include <cctype>
#include <string>

namespace sim {

namespace {

constexpr unsigned kAnalogOutputs = 16;
constexpr unsigned kRegAnalogOut0 = 32;
constexpr unsigned kRegisterChannels = 4;
constexpr unsigned kRegAudioChannel0 = 33;
constexpr unsigned kRegAudioChannel1 = 32;
constexpr unsigned kRegAudioDacControl = 60;
constexpr std::uint32_t kAudioDacSounds = 1u << 2;

constexpr unsigned kCardBaseProtocol1 = 4096;
constexpr unsigned kCardBaseProtocol2 = 6144;
constexpr unsigned kDacNameOffset = 359;
constexpr unsigned kDacNameLength = 10;

enum class Converter { None, BB77, AD5764, BB8718, BB8734, Audio };

Converter ConverterNamed(const std::string& name) {
    if (name == "BB7713" || name == "BB7734") return Converter::BB77;
    if (name == "AD5764") return Converter::AD5764;
    if (name == "BB8718") return Converter::BB8718;
    if (name == "BB8734") return Converter::BB8734;
    if (name == "PCM1798") return Converter::Audio;
    return Converter::None;
}

Converter FittedConverter(const BoxConfig& config) {
    const bool protocol2 = config.firmware[1] == 8 || config.firmware[1] == 9;
    const unsigned at = (protocol2 ? kCardBaseProtocol2 : kCardBaseProtocol1) + kDacNameOffset;
    std::string name;
    for (unsigned i = 0; i < kDacNameLength && at + i < config.eeprom.size(); ++i) {
        const auto c = static_cast<unsigned char>(config.eeprom[at + i]);
        if (c == 0) break;
        name.push_back(static_cast<char>(std::toupper(c)));
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return ConverterNamed(name);
}

// The chip channels a word sets on its register's converter, as a bit set, and the code.
struct ChipWrite {
    unsigned channels = 0;
    std::uint32_t code = 0;
};

ChipWrite Decode(Converter converter, std::uint32_t word) {
    word &= 0xFFFFFFu;
    ChipWrite write;
    write.code = word & 0xFFFFu;
    const unsigned high = word >> 16; // bits 16-23
    switch (converter) {
    case Converter::BB77:
        if ((high & 0x3Fu) == 0) write.channels = 1u << (high >> 6);
        break;
    case Converter::AD5764: {
        const unsigned select = (high >> 3) & 7u;
        const unsigned address = high & 7u;
        if ((high & 0xC0u) == 0 && select == 2) {
            if (address < kRegisterChannels) write.channels = 1u << address;
            if (address == 4) write.channels = 0xFu;
        }
        break;
    }
    case Converter::BB8718:
        if ((high & 0xC0u) == 0 && high >= 8 && high < 8 + kRegisterChannels)
            write.channels = 1u << (high - 8);
        break;
    case Converter::BB8734:
        if ((high & 0xC0u) == 0 && high >= 4 && high < 4 + kRegisterChannels)
            write.channels = 1u << (high - 4);
        break;
    default:
        break;
    }
    return write;
}

double OffsetBinaryVolts(std::uint32_t code) {
    return -10.0 + 20.0 * static_cast<double>(code) / 65536.0;
}

double AudioVolts(std::uint32_t sample) {
    const std::int32_t s = (sample & 0x800000u) != 0 ? static_cast<std::int32_t>(sample) - 0x1000000
                                                     : static_cast<std::int32_t>(sample);
    return 10.0 * static_cast<double>(s) / 8388608.0;
}

} // namespace

void SimBox::AnalogOutWrittenLocked(unsigned reg, std::uint32_t value) {
    if (reg < kRegAnalogOut0 || reg >= kRegAnalogOut0 + kAnalogOutputs / kRegisterChannels) return;
    const Converter converter = FittedConverter(m_config);
    if (converter == Converter::Audio) {
        const unsigned channel = reg == kRegAudioChannel0   ? 0u
                                 : reg == kRegAudioChannel1 ? 1u
                                                            : kAnalogOutputs;
        if (channel < kAnalogOutputs) {
            m_analogOutCodes[channel] = value & 0xFFFFFFu;
            m_analogOutWritten |= 1u << channel;
        }
        return;
    }
    const ChipWrite write = Decode(converter, value);
    for (unsigned k = 0; k < kRegisterChannels; ++k)
        if ((write.channels & (1u << k)) != 0) {
            const unsigned channel = (reg - kRegAnalogOut0) * kRegisterChannels + k;
            m_analogOutCodes[channel] = write.code;
            m_analogOutWritten |= 1u << channel;
        }
}

std::uint32_t SimBox::AnalogOutCode(unsigned channel) const {
    std::lock_guard lock(m_mutex);
    return channel < kAnalogOutputs ? m_analogOutCodes[channel] : 0;
}

double SimBox::AnalogOutVolts(unsigned channel) const {
    std::lock_guard lock(m_mutex);
    if (channel >= kAnalogOutputs || (m_analogOutWritten & (1u << channel)) == 0) return 0.0;
    if (FittedConverter(m_config) == Converter::Audio) {
        if ((m_registers[kRegAudioDacControl] & kAudioDacSounds) == 0) return 0.0;
        return AudioVolts(m_analogOutCodes[channel]);
    }
    return OffsetBinaryVolts(m_analogOutCodes[channel]);
}

std::uint32_t SimBox::AudioModeWord(unsigned reg) const {
    std::lock_guard lock(m_mutex);
    return reg >= 59 && reg <= 61 ? m_registers[reg] : 0;
}

} // namespace sim
