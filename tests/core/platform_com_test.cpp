/*
 * Creates a class instance through the factories that RegisterPlatformClasses sets up, and checks
 * that initialization is counted for the calling thread.
 */
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/sensor_api.h"

TEST(Com, CreateInstanceUsesRegisteredFactoryAndReportsMissingClass) {
    RegisterPlatformClasses();
    ComPtr<IPortableDeviceKeyCollection> keys;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IPortableDeviceKeyCollection, keys.PutVoid()));
    ASSERT_TRUE(keys);
    EXPECT_EQ(S_OK, keys->Add(SENSOR_DATA_TYPE_CITY));
    DWORD count = 0;
    EXPECT_EQ(S_OK, keys->GetCount(&count));
    EXPECT_EQ(1u, count);

    const CLSID unknown = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts non-null so that the check below proves the failed call itself cleared the out
    // pointer.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_TRUE(FAILED(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object)));
    EXPECT_EQ(nullptr, object);
}

TEST(Com, InitializeCountsPerThread) {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // A repeated call reports S_FALSE yet still counts, so two CoUninitialize calls follow to
    // balance both.
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    CoUninitialize();
    CoSetInitializeFailureForTest(E_FAIL);
    EXPECT_EQ(E_FAIL, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoSetInitializeFailureForTest(S_OK);
}
