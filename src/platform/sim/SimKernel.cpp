// The simulated machine: its device interfaces, the device files opened on them, and the
// enumeration functions with the SetupAPI's semantics.
#include "platform/sim/SimKernel.h"

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimForms.h"

#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/LastError.h"
#include "platform/Text.h"

#include <cstring>
#include <map>

namespace sim {

namespace {

struct BareInterface {
    std::u16string path;
    bool opens = false;
};

struct OpenFile {
    std::shared_ptr<SimBox> box; // null for a bare interface
    std::uint64_t attachGeneration = 0;
};

struct DevInfo {
    std::vector<std::u16string> paths;
};

struct Machine {
    std::mutex mutex;
    // The enumeration order: boxes and bare interfaces in the order they were added.
    struct Entry {
        std::shared_ptr<SimBox> box;
        BareInterface bare;
    };
    std::vector<Entry> interfaces;
    std::map<plat::Handle, OpenFile> files;
    plat::Handle nextHandle = 0x100;
    std::map<DevInfo*, std::unique_ptr<DevInfo>> sets;
    bool setupApiAvailable = true;
    bool setupApiBound = false;
    bool classDevsFails = false;
    std::map<int, std::uint32_t> detailErrors;
};

Machine& M() {
    static Machine machine;
    return machine;
}

const char16_t* const kEzUsbDefault = u"vid_04b4&pid_8613";

} // namespace

std::u16string MakeInterfacePath(int kind, int instance) {
    std::u16string id;
    std::u16string bus = u"usb";
    switch (kind) {
    case 1:
        bus = u"pci";
        [[fallthrough]];
    case 2:
        id = std::u16string(u"vid_") + kVendorId + u"&pid_" + kProductId1;
        break;
    case 3:
        id = std::u16string(u"vid_") + kVendorId + u"&pid_" + kProductId2;
        break;
    case 100:
        id = kEzUsbDefault;
        break;
    default:
        id = u"vid_1234&pid_5678";
        break;
    }
    const std::u16string serial = plat::Widen(std::to_string(1000 + instance));
    return u"\\\\?\\" + bus + u"#" + id + u"#" + serial + u"#{36fc9e60-c465-11cf-8056-444553540000}";
}

void Reset() {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    for (auto& [handle, file] : m.files)
        if (file.box) file.box->HandleClosed(handle);
    m.files.clear();
    m.interfaces.clear();
    m.sets.clear();
    m.setupApiAvailable = true;
    m.classDevsFails = false;
    m.detailErrors.clear();
    ClearTrace();
    FailPageAllocs(0);
    ClearRegistry();
    SetRegistryOpenFails(false);
    ResetDesktop();
    ResetForms();
}

std::shared_ptr<SimBox> AddBox(BoxConfig config) {
    auto box = std::make_shared<SimBox>(std::move(config));
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.interfaces.push_back({box, {}});
    return box;
}

void AddInterface(const std::u16string& path, bool opens) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.interfaces.push_back({nullptr, {path, opens}});
}

std::vector<std::shared_ptr<SimBox>> Boxes() {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    std::vector<std::shared_ptr<SimBox>> out;
    for (auto& e : m.interfaces)
        if (e.box) out.push_back(e.box);
    return out;
}

void SetSetupApiAvailable(bool available) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.setupApiAvailable = available;
}

void SetClassDevsFails(bool fails) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.classDevsFails = fails;
}

void SetDetailSizeError(int index, std::uint32_t error) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.detailErrors[index] = error;
}

} // namespace sim

// --- the platform services of device files and enumeration, on the simulated machine ---

namespace plat {

using sim::M;

Handle OpenDeviceFile(const char16_t* path, std::uint32_t /*access*/) {
    if (!path) {
        SetLastErrorCode(kErrInvalidParameter);
        return kInvalidHandle;
    }
    const std::u16string name(path);
    auto& m = M();
    std::lock_guard lock(m.mutex);
    for (auto& e : m.interfaces) {
        if (e.box && e.box->MatchesName(name)) {
            std::uint64_t generation = 0;
            std::uint32_t error = 0;
            if (!e.box->CanOpen(name, generation, error)) {
                SetLastErrorCode(error);
                return kInvalidHandle;
            }
            const Handle h = m.nextHandle;
            m.nextHandle += 4;
            m.files[h] = {e.box, generation};
            e.box->HandleOpened();
            SetLastErrorCode(kErrSuccess);
            return h;
        }
        if (!e.box && e.bare.path == name) {
            if (!e.bare.opens) break;
            const Handle h = m.nextHandle;
            m.nextHandle += 4;
            m.files[h] = {nullptr, 0};
            SetLastErrorCode(kErrSuccess);
            return h;
        }
    }
    SetLastErrorCode(kErrFileNotFound);
    return kInvalidHandle;
}

namespace {

bool FindFile(Handle handle, sim::OpenFile& file) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    auto it = m.files.find(handle);
    if (it == m.files.end()) return false;
    file = it->second;
    return true;
}

// The open file of a box behind a handle; false with the last error set (6 for no such handle,
// 1 for a file that is no box).
bool FindBoxFile(Handle handle, sim::OpenFile& file) {
    if (!FindFile(handle, file)) {
        SetLastErrorCode(kErrInvalidHandle);
        return false;
    }
    if (!file.box) {
        SetLastErrorCode(kErrInvalidFunction);
        return false;
    }
    return true;
}

} // namespace

bool DeviceControl(Handle handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* bytesReturned) {
    sim::OpenFile file;
    if (!FindBoxFile(handle, file)) {
        if (bytesReturned) *bytesReturned = 0;
        return false;
    }
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    const sim::SimBox::Request request{code,    static_cast<const std::uint8_t*>(in),
                                       inSize,  static_cast<std::uint8_t*>(out),
                                       outSize, &returned};
    const bool ok = file.box->Control(file.attachGeneration, handle, request, error);
    if (bytesReturned) *bytesReturned = returned;
    SetLastErrorCode(ok ? kErrSuccess : error);
    return ok;
}

bool ReadDeviceFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* bytesRead) {
    sim::OpenFile file;
    if (bytesRead) *bytesRead = 0;
    if (!FindBoxFile(handle, file)) return false;
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    const bool ok =
        file.box->Read(file.attachGeneration, static_cast<std::uint8_t*>(buffer), size, returned, error);
    if (bytesRead) *bytesRead = returned;
    SetLastErrorCode(ok ? kErrSuccess : error);
    return ok;
}

bool CloseDeviceFile(Handle handle) {
    std::shared_ptr<sim::SimBox> box;
    const Handle owner = handle;
    {
        auto& m = M();
        std::lock_guard lock(m.mutex);
        auto it = m.files.find(handle);
        if (it == m.files.end()) {
            SetLastErrorCode(kErrInvalidHandle);
            return false;
        }
        box = it->second.box;
        m.files.erase(it);
    }
    if (box) box->HandleClosed(owner);
    return true;
}

bool BindSetupApi() {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.setupApiBound = m.setupApiAvailable;
    return m.setupApiBound;
}

void ReleaseSetupApi() {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    m.setupApiBound = false;
}

bool IsSetupApiBound() {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    return m.setupApiBound;
}

DevInfoSet GetClassDevs(const TGUID& classGuid, std::uint32_t flags) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    if (m.classDevsFails) {
        SetLastErrorCode(kErrInvalidParameter);
        return kInvalidDevInfoSet;
    }
    auto set = std::make_unique<sim::DevInfo>();
    if (classGuid == sim::kUsbClassGuid && (flags & kDigcfDeviceInterface)) {
        for (auto& e : m.interfaces) {
            if (e.box) {
                if (!(flags & kDigcfPresent) || e.box->Present()) set->paths.push_back(e.box->Path());
            } else {
                set->paths.push_back(e.bare.path);
            }
        }
    }
    auto* raw = set.get();
    m.sets.emplace(raw, std::move(set));
    SetLastErrorCode(kErrSuccess);
    return raw;
}

namespace {

sim::DevInfo* FindSet(DevInfoSet set) {
    auto& m = M();
    auto it = m.sets.find(static_cast<sim::DevInfo*>(set));
    return it == m.sets.end() ? nullptr : it->second.get();
}

constexpr std::size_t kIndexField = 24; // the interface data's reserved field carries the member index

} // namespace

bool EnumDeviceInterfaces(DevInfoSet set, const TGUID& classGuid, std::uint32_t index, void* interfaceData) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    auto* info = FindSet(set);
    if (!info) {
        SetLastErrorCode(kErrInvalidHandle);
        return false;
    }
    auto* data = static_cast<std::uint8_t*>(interfaceData);
    std::uint32_t size = 0;
    if (data) std::memcpy(&size, data, 4);
    if (!data || size != kInterfaceDataSize) {
        SetLastErrorCode(kErrInvalidParameter);
        return false;
    }
    if (index >= info->paths.size()) {
        SetLastErrorCode(kErrNoMoreItems);
        return false;
    }
    std::memcpy(data + 4, &classGuid, 16);
    const std::uint32_t flags = 1; // active
    std::memcpy(data + 20, &flags, 4);
    const std::uint64_t reserved = std::uint64_t{index} + 1;
    std::memcpy(data + kIndexField, &reserved, 8);
    SetLastErrorCode(kErrSuccess);
    return true;
}

bool GetDeviceInterfaceDetail(DevInfoSet set, void* interfaceData, void* detail, std::uint32_t detailSize,
                              std::uint32_t* requiredSize) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    auto* info = FindSet(set);
    if (!info || !interfaceData) {
        SetLastErrorCode(kErrInvalidParameter);
        return false;
    }
    std::uint64_t reserved = 0;
    std::memcpy(&reserved, static_cast<std::uint8_t*>(interfaceData) + kIndexField, 8);
    if (reserved == 0 || reserved > info->paths.size()) {
        SetLastErrorCode(kErrInvalidParameter);
        return false;
    }
    const auto index = static_cast<int>(reserved - 1);
    if (auto it = m.detailErrors.find(index); it != m.detailErrors.end()) {
        SetLastErrorCode(it->second);
        return false;
    }
    const auto& path = info->paths[static_cast<std::size_t>(index)];
    const auto needed = static_cast<std::uint32_t>(kInterfaceDetailPathOffset + 2 * (path.size() + 1));
    if (!detail || detailSize < needed) {
        if (requiredSize) *requiredSize = needed;
        SetLastErrorCode(kErrInsufficientBuffer);
        return false;
    }
    std::uint32_t cb = 0;
    std::memcpy(&cb, detail, 4);
    if (cb != kInterfaceDetailSizeField) {
        SetLastErrorCode(1784); // ERROR_INVALID_USER_BUFFER
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(detail) + kInterfaceDetailPathOffset;
    std::memcpy(out, path.c_str(), 2 * (path.size() + 1));
    if (requiredSize) *requiredSize = needed;
    SetLastErrorCode(kErrSuccess);
    return true;
}

bool DestroyDeviceInfoList(DevInfoSet set) {
    auto& m = M();
    std::lock_guard lock(m.mutex);
    if (m.sets.erase(static_cast<sim::DevInfo*>(set)) == 0) {
        SetLastErrorCode(kErrInvalidHandle);
        return false;
    }
    return true;
}

} // namespace plat
