// The demo form with the recording engine double installed: every engine the form creates
// records the calls it gets; the form is freed before the double goes.
#pragma once

#include "RecordingEngine.h"
#include "Unit1.h"

#include <gtest/gtest.h>

class TDemoOnRecordingEngine : public ::testing::Test {
protected:
    void SetUp() override { TRecordingEngine::Install(); }
    void TearDown() override {
        delete Form;
        TRecordingEngine::Uninstall();
    }
    TForm1* Form = nullptr;
};
