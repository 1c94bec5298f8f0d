// The flasher's window offscreen on the built driver library and the card model, with the boxes
// of the library's load shown for real and answered as the operator would: once they are gone
// the window has the size its layout asks for, as it has after a start without boxes.
#include "flasher/windows/tqm48v3dspflashermainform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "sim/modelconfig.h"
#include "support/pump.h"
#include "support/qtapp.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;

class FlasherStartupBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        support::TestApplication();
        ProgramEnding = false;
        root_ = testenv::Root();
        std::snprintf(RootDir, sizeof RootDir, "%s", root_.c_str());
        ASSERT_TRUE(sim::CreateDefaultModelConfig(sim::ModelConfigPathForRoot(root_)));
        places_.LibraryPath = testenv::BinDir() + "/Qm48P3_Dll.so";
        places_.FallbackLibraryPath = root_ + "/missing/Qm48P3_Dll.so";
    }

    void TearDown() override
    {
        ::setenv("QM48_NO_BOXES", "1", 1);
        ProgramEnding = false;
    }

    // Two downconverters on ports that do not exist: one "Failed to connect serial port N" box
    // each during the card scan of the library's load.
    void MissingDownconverterPorts()
    {
        const std::string folder = root_ + "/SYSTEM/HARDWARECONFIGURATION/";
        fs::create_directories(folder);
        std::ofstream(folder + "Qm48C232ComPortCfg.Cfg", std::ios::binary)
            << "[Number of Cards]\r\nNumCards=2\r\n"
               "[PortConfig_Card_1]\r\nPortNum=39\r\nUserDefBaudRate=2500000\r\n"
               "[PortConfig_Card_2]\r\nPortNum=40\r\nUserDefBaudRate=2500000\r\n";
    }

    // The window's size once it is through its second stage; boxes answered counts each box the
    // "operator" pressed OK in.
    QSize ShownSize(int& boxesAnswered)
    {
        ProgramEnding = false;
        boxesAnswered = 0;
        QTimer operatorHand;
        operatorHand.setInterval(30);
        QObject::connect(&operatorHand, &QTimer::timeout, [&] {
            QPointer<QWidget> modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QDialog*>(modal.data()); box != nullptr && box->isVisible()) {
                ++boxesAnswered;
                box->accept();
            }
        });
        operatorHand.start();
        auto form = std::make_unique<TQm48V3DspFlasherMainForm>(places_);
        form->show();
        EXPECT_TRUE(support::Pump(20000, [&] { return form->Model().Started; }));
        // What the window system and the layout still had queued.
        support::Pump(200);
        operatorHand.stop();
        return form->size();
    }

    std::string root_;
    flasher::FlasherCardPlaces places_;
};

TEST_F(FlasherStartupBoxes, AfterTheBoxesOfTheLibrarysLoadTheWindowHasItsOwnSize)
{
    int boxes = 0;
    const QSize plain = ShownSize(boxes);
    ASSERT_EQ(boxes, 0);
    MissingDownconverterPorts();
    ::unsetenv("QM48_NO_BOXES");
    const QSize afterBoxes = ShownSize(boxes);
    ::setenv("QM48_NO_BOXES", "1", 1);
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(afterBoxes, plain);
    EXPECT_NE(afterBoxes, QSize(640, 480));
}

}  // namespace
