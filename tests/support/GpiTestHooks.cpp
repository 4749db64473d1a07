#include "support/GpiTestHooks.h"

#include "gpi/MeasBlockTransfer.h"
#include "gpi/MeasState.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "platform/HostServices.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The input group mode of block transfers.
constexpr std::uint32_t kModeBlock = 4;

// The plain per-value path: each channel's board looked up on its own, each value read from its
// ring on its own, as the transfer is described value by value. The block path must give the
// host the same blocks and leave the rings as this one does.
void TransferPerValue(TMeasInputGroup group, std::int32_t b, std::uint32_t scans) {
    const std::uint16_t count = group.ChannelCount();
    const TBoard& board = Boards[static_cast<std::size_t>(b)];
    const std::uint32_t digitalLines = gpi::BlockDigitalLines(b);
    std::vector<gpi::TBlockChannel> plan;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const auto channel = group.Channel(i);
        if (!channel) return; // no channel array
        const auto own = gpi::ChannelBoard(group, *channel);
        plan.push_back(gpi::PlanChannel(b, *channel, own && own->Board == b, digitalLines));
    }

    const TMeasHost host = group.Host();
    void* buffer = GfsMeasGetBlockBuffer(host.Address(), group.GroupNumber());
    if (buffer == nullptr) return;
    TBoardFifos& fifos = BoardFifos[static_cast<std::size_t>(b)];
    auto analog = [&] {
        std::array<std::uint16_t, 2> words{};
        if (board.bIsAudioModul)
            return FifoRead(&fifos.ADFifo, 2, words.data()) == 2 ? gpi::AudioValue(words[0], words[1]) : 0u;
        return FifoRead(&fifos.ADFifo, 1, words.data()) == 1 ? std::uint32_t{words[0]} : 0u;
    };
    auto counter = [&](std::uint32_t multiplier) {
        std::array<std::uint16_t, 2> words{};
        return FifoRead(&fifos.CTFifo, 2, words.data()) == 2
                   ? gpi::CounterValue(words[0], words[1], multiplier)
                   : 0u;
    };
    gpi::FillScans(TMeasValueBlock(buffer), plan, scans, board.cDigitalIOHandler.get(), analog, counter);
    GfsMeasCommitBlock(host.Address(), group.GroupNumber(), count, scans);
}

} // namespace

void MeasGetBlockValuesPerValue(TMeasInputGroup Group) {
    if (Group.AcquisitionMode() == kModeBlock) gpi::GetBlockValues(Group, &TransferPerValue);
}
