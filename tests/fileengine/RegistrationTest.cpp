// This program reaches the engine only through a static library that links zarn_fileengine,
// as the components do, and never registers it by hand.
#include "IFileDataSet.h"

#include <gtest/gtest.h>

#include <thread>

IFileDataSetPtr CreateEngineInLibrary();

TEST(Registration, LinkingTheEngineIsEnoughForCoFileDataSet) {
    CoInitialize();
    IFileDataSetPtr e = CreateEngineInLibrary();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.State(), "InActive");
    void* dispatch = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IDispatch, &dispatch), S_OK);
    static_cast<IDispatch*>(dispatch)->Release();
}

TEST(Registration, CreationNeedsCoInitialize) {
    std::thread([] { EXPECT_THROW(CoFileDataSet::Create(), EOleException); }).join();
}
