/*
 * Keeps a process-wide table of object factories and a per-thread initialisation count.
 * CoCreateInstance looks up the factory registered for a class id and lets it build the object.
 * The mutex guards the table and the forced failure code; the count needs no lock. Creation does
 * not check that count.
 */
#include "platform/com.h"

#include <cstring>
#include <map>
#include <mutex>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The members fill GUID's 16 bytes without padding, so comparing raw bytes compares just their
// values.
bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct Registry {
    std::mutex mutex;
    std::map<CLSID, ClassFactory, GuidLess> factories;
    HRESULT initFailure = S_OK;
};

// Built on first use, so static initialisers elsewhere can already register classes.
Registry& registry() {
    static Registry r;
    return r;
}

thread_local int t_comInitCount = 0;

}  // namespace

HRESULT CoInitializeEx(void*, DWORD) {
    {
        std::lock_guard lock(registry().mutex);
        // A forced failure leaves the count untouched, so it needs no CoUninitialize.
        if (FAILED(registry().initFailure)) return registry().initFailure;
    }
    return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_comInitCount > 0) --t_comInitCount;
}

void CoSetInitializeFailureForTest(HRESULT hr) {
    std::lock_guard lock(registry().mutex);
    registry().initFailure = hr;
}

void CoRegisterClass(REFCLSID clsid, ClassFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factories[clsid] = std::move(factory);
}

void CoRevokeClass(REFCLSID clsid) {
    std::lock_guard lock(registry().mutex);
    registry().factories.erase(clsid);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return E_NOINTERFACE;  // no aggregation
    // Copied so that the call below still works if another thread revokes the class meanwhile.
    ClassFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().factories.find(clsid);
        if (it == registry().factories.end()) return REGDB_E_CLASSNOTREG;
        factory = it->second;
    }
    // Called outside the lock: a factory may itself create objects.
    return factory(riid, object);
}
