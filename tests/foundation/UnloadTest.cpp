// zIROVU.dll loaded and unloaded at run time, as a plug-in host does: once
// an export has made the API object, whose threads run the library's code
// until the process ends, the module stays loaded whatever FreeLibrary is
// called; before that, loading does no work and unloading really unloads.
//
// Each case runs in a process of its own (one ctest per case), so the DLL
// is loaded here for the first time.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

using ReleaseFn = int(__cdecl*)(void);
using GetDeviceIdFn = int(__cdecl*)(unsigned long, const char*, unsigned char*, int*);

constexpr const char* kDll = "zIROVU.dll";

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

TEST(Unload, AfterAnExportMadeTheApiObjectTheModuleStaysAndTheProcessRuns) {
    struct Case {
        const char* name;
        bool viaDeviceId;  // an export that fails its argument check
    };
    const Case cases[] = {{"VQXRelease", false}, {"VQXGetDeviceID without a name", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HMODULE module = ::LoadLibraryA(kDll);
        ASSERT_NE(module, nullptr);
        if (c.viaDeviceId) {
            auto getDeviceId = Export<GetDeviceIdFn>(module, "VQXGetDeviceID");
            ASSERT_NE(getDeviceId, nullptr);
            int length = 0;
            EXPECT_EQ(getDeviceId(0, nullptr, nullptr, &length), -15);
        } else {
            auto release = Export<ReleaseFn>(module, "VQXRelease");
            ASSERT_NE(release, nullptr);
            EXPECT_EQ(release(), 0);
        }
        EXPECT_TRUE(::FreeLibrary(module));
        EXPECT_EQ(::GetModuleHandleA(kDll), module) << "unloaded under its own threads";
    }
    // The send thread wakes every second and the watchdog more often: code
    // of an unloaded module would have faulted by now.
    ::Sleep(1500);
    EXPECT_NE(::GetModuleHandleA(kDll), nullptr);
}

TEST(Unload, WithoutACallTheModuleIsReallyUnloaded) {
    HMODULE module = ::LoadLibraryA(kDll);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(::GetModuleHandleA(kDll), module);
    EXPECT_TRUE(::FreeLibrary(module));
    EXPECT_EQ(::GetModuleHandleA(kDll), nullptr) << "loading alone pins nothing";
}

}  // namespace
