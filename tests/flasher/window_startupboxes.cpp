// The flasher's window on the built driver library and the card model, with the boxes of the
// library's load shown for real and answered as the operator would: once they are gone the
// window has the size its layout asks for, as after a start without boxes. The fault shows only
// where a window manager handles the window (offscreen and a bare X server keep the size), so
// this test program starts its own Xvfb, on a display the server chooses, and openbox, and ends
// both by their ids; where neither can start, the case skips and says why.
#include "flasher/windows/tqm48v3dspflashermainform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "platform/process.h"
#include "sim/modelconfig.h"
#include "support/pump.h"
#include "support/spawn.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;

using support::RunCommand;
using support::Spawn;

bool Framed(WId id)
{
    const auto extents = RunCommand("xprop -id " + std::to_string(id) + " _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    const size_t eq = extents ? extents->find(" = ") : std::string::npos;
    return eq != std::string::npos &&
           std::sscanf(extents->c_str() + eq, " = %d, %d, %d, %d", &left, &right, &top, &bottom) == 4 && top > 0;
}

// Xvfb, openbox, and the QApplication of this program on them.
class ManagedDisplay : public testing::Environment {
public:
    void SetUp() override
    {
        skipReason = Start();
    }
    void TearDown() override
    {
        app_.reset();   // before the server goes, or Qt would lose its connection
        openbox_.Terminate();
        xvfb_.Terminate();
    }

    std::string skipReason;

private:
    std::string Start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return "no pipe for Xvfb's display number";
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                       "tcp"},
                      fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&pfd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (xvfb_ <= 0 || number.empty())
            return "Xvfb could not start a display server (scripts/setup.sh installs it)";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        openbox_ = Spawn({"openbox"});
        static int argc = 1;
        static char name[] = "qm48-flasher-wm-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        // openbox names itself before it manages windows: a probe is shown until it is framed.
        QWidget probe(nullptr, Qt::Tool);
        probe.resize(40, 40);
        for (int attempt = 0; attempt < 15; ++attempt) {
            probe.show();
            if (support::Pump(2000, [&] { return Framed(probe.winId()); }))
                return {};
            probe.hide();
        }
        return "openbox frames no window (scripts/setup.sh installs it)";
    }

    support::ChildProcess xvfb_;
    support::ChildProcess openbox_;
    std::unique_ptr<QApplication> app_;
};

ManagedDisplay* const Display = static_cast<ManagedDisplay*>(testing::AddGlobalTestEnvironment(new ManagedDisplay));

class FlasherStartupBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Display->skipReason.empty())
            GTEST_SKIP() << Display->skipReason;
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

    // Two downconverters on ports that do not exist (as when Qm48V3 holds them): one "Failed to
    // connect serial port N" box each during the card scan of the library's load.
    void MissingDownconverterPorts()
    {
        const std::string folder = root_ + "/SYSTEM/HARDWARECONFIGURATION/";
        fs::create_directories(folder);
        std::ofstream(folder + "Qm48C232ComPortCfg.Cfg", std::ios::binary)
            << "[Number of Cards]\r\nNumCards=2\r\n"
               "[PortConfig_Card_1]\r\nPortNum=39\r\nUserDefBaudRate=2500000\r\n"
               "[PortConfig_Card_2]\r\nPortNum=40\r\nUserDefBaudRate=2500000\r\n";
    }

    // The window's size once it is through its second stage and the window manager has framed
    // it; boxesAnswered counts the boxes the "operator" pressed OK in.
    QSize ShownSize(int& boxesAnswered)
    {
        ProgramEnding = false;
        boxesAnswered = 0;
        QTimer operatorHand;
        operatorHand.setInterval(50);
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
        EXPECT_TRUE(support::Pump(30000, [&] { return form->Model().Started && Framed(form->winId()); }));
        // What the window system and the layout still had queued.
        support::Pump(300);
        operatorHand.stop();
        return form->size();
    }

    std::string root_;
    flasher::FlasherCardPlaces places_;
};

TEST_F(FlasherStartupBoxes, AfterTheBoxesOfTheLibrarysLoadTheWindowHasItsOwnSize)
{
    // The boxes first: the sanitizer build keeps the library loaded after its first use, so its
    // load (and the downconverters' bring-up with its boxes) comes only once in this process.
    int boxes = 0;
    MissingDownconverterPorts();
    ::unsetenv("QM48_NO_BOXES");
    const QSize afterBoxes = ShownSize(boxes);
    ::setenv("QM48_NO_BOXES", "1", 1);
    EXPECT_EQ(boxes, 2);
    fs::remove(root_ + "/SYSTEM/HARDWARECONFIGURATION/Qm48C232ComPortCfg.Cfg");
    const QSize plain = ShownSize(boxes);
    ASSERT_EQ(boxes, 0);
    EXPECT_EQ(afterBoxes.width(), plain.width());
    EXPECT_EQ(afterBoxes.height(), plain.height());
    std::printf("flasher size without boxes %dx%d, after its two boxes %dx%d\n", plain.width(), plain.height(),
                afterBoxes.width(), afterBoxes.height());
}

}  // namespace
