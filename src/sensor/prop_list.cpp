#include "sensor/prop_list.h"

#include "platform/text_width.h"
#include "sensor/location_fields.h"

namespace {

using Flag = BOOL CPropList::*;

// The flag a location property id stands for; nullptr for ids that name no
// location field.
Flag FlagForPid(DWORD pid) {
    switch (pid) {
#define ZANTROPE_FLAG_CASE(name, id) \
    case id: return &CPropList::name;
        ZANTROPE_LOCATION_KEYS(ZANTROPE_FLAG_CASE)
#undef ZANTROPE_FLAG_CASE
    default: return nullptr;
    }
}

Flag FlagForKey(const PROPERTYKEY& key) {
    if (key.fmtid != SENSOR_DATA_TYPE_LOCATION_GUID) return nullptr;
    return FlagForPid(key.pid);
}

}  // namespace

void CPropList::Clear() {
#define ZANTROPE_CLEAR_FLAG(name, id) name = FALSE;
    ZANTROPE_LOCATION_KEYS(ZANTROPE_CLEAR_FLAG)
#undef ZANTROPE_CLEAR_FLAG
}

bool CPropList::SetFromKey(const PROPERTYKEY& key) {
    const Flag flag = FlagForKey(key);
    if (!flag) return false;
    this->*flag = TRUE;
    return true;
}

BOOL CPropList::IsSupported(const PROPERTYKEY& key) const {
    const Flag flag = FlagForKey(key);
    return flag && this->*flag ? TRUE : FALSE;
}

std::string CPropList::BuildAvailabilityText() const {
    // One line per field in display order; the labels are padded so that
    // the data-type names line up in a fixed-pitch font.
    std::string text;
    text.reserve(kLocationFieldCount * 80);
    for (const LocationField& field : kLocationFields) {
        text += this->*field.flag ? "TRUE " : "FALSE";
        text += " : ";
        text += PadToColumns(field.label, kListingLabelColumns);
        text += "SENSOR_DATA_TYPE_";
        text += field.name;
        text += "\r\n";
    }
    return text;
}

void QuerySupportedFields(ISensor* sensor, CPropList& propList) {
    propList.Clear();
    // Our own reference keeps the sensor alive while we talk to it, even if
    // the caller's copy is replaced on another thread meanwhile.
    const ComPtr<ISensor> held(sensor);

    // A key collection of the platform must be creatable before the sensor
    // is asked; without one the query counts as failed.
    ComPtr<IPortableDeviceKeyCollection> platformKeys;
    if (FAILED(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IPortableDeviceKeyCollection, platformKeys.PutVoid())) ||
        !platformKeys)
        return;
    if (!held) return;

    ComPtr<IPortableDeviceKeyCollection> fields;
    if (FAILED(held->GetSupportedDataFields(fields.Put())) || !fields) return;

    DWORD count = 0;
    if (FAILED(fields->GetCount(&count))) return;
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        if (FAILED(fields->GetAt(i, &key))) continue;  // one bad entry does not spoil the rest
        propList.SetFromKey(key);
    }
}
