// The simulated platform's settings store: integer values under HKEY_LOCAL_MACHINE, held in
// memory by key path and value name. Names compare without regard to the case of the letters A
// to Z, as the registry compares them. A test fills the store, empties it, or makes every key
// open fail; reading never creates a key.
#include "platform/Registry.h"
#include "platform/sim/SimKernel.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

struct Store {
    std::mutex mutex;
    // (key path, value name), both folded -> value.
    std::map<std::pair<std::u16string, std::u16string>, std::int32_t> values;
    bool openFails = false;
};

Store& TheStore() {
    static Store store;
    return store;
}

} // namespace

namespace plat {

bool ReadMachineInteger(std::u16string_view keyPath, std::u16string_view valueName, std::int32_t& value) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    if (store.openFails) return false;
    const auto it = store.values.find({Folded(keyPath), Folded(valueName)});
    if (it == store.values.end()) return false;
    value = it->second;
    return true;
}

} // namespace plat

namespace sim {

void SetRegistryInteger(std::u16string key, std::u16string value, std::int32_t v) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.values[{Folded(key), Folded(value)}] = v;
}

void ClearRegistry() {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.values.clear();
}

void SetRegistryOpenFails(bool fails) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.openFails = fails;
}

} // namespace sim
