// "Network Configure": the entry checks and their messages (model), the dialog's accept and
// cancel paths offscreen, and the main window's "Net Config" item with its restart notice.
#include "app/core/netconfigmodel.h"
#include "app/core/programstate.h"
#include "app/core/qm48v3host.h"
#include "app/windows/tqm48v3mainform.h"
#include "app/windows/tqm48v3netconfigdlg.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/qtboxhooks.h"
#include "platform/tonesink.h"
#include "support/boxcloser.h"
#include "support/logcapture.h"
#include "support/mainwinfakes.h"
#include "support/testenv.h"
#include "support/qtapp.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

QApplication& App()
{
    return support::TestApplication();
}

class NetConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        ErrorLog = new moxerrorlog((testenv::Root() + "/net.Log").c_str(), &logcapture::Echo);
        logcapture::Clear();
        platform::SetCurrentToneSink(&tones);
        CreateSpeaker();
        ProgramEnding = false;
    }
    void TearDown() override
    {
        DeleteSpeaker();
        platform::SetCurrentToneSink(nullptr);
        delete ErrorLog;
        ErrorLog = nullptr;
    }
    // Runs the dialog with `script` acting on it once it is shown.
    bool RunDialog(bool& enable, std::string& address, int32_t& port, const std::function<void(TQm48v3NetConfigDlg&)>& script)
    {
        TQm48v3NetConfigDlg dialog(nullptr);
        QTimer::singleShot(0, &dialog, [&] { script(dialog); });
        return dialog.ShowNetConfig(enable, address, port);
    }
    platform::RecordingToneSink tones;
};

}  // namespace

TEST_F(NetConfigTest, PortEntries)
{
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"1", true},       {"13000", true}, {"65534", true}, {"65535", false}, {"0", false},
                 {"123456", false}, {"-5", false},   {"0x10", false}, {"12a", false},   {"", false}};
    for (const auto& c : cases) {
        NetConfigModel m;
        m.Begin(true, "10.0.0.1", 13000);
        tones.Clear();
        const std::string message = m.CheckPort(c.text);
        EXPECT_EQ(message.empty(), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(std::to_string(m.NetPort), c.text);
        } else {
            EXPECT_EQ(message, "Invalid IP Port, IP Port will not change");
            EXPECT_EQ(m.NetPort, 13000) << c.text;
            EXPECT_FALSE(tones.Events().empty());
        }
    }
}

TEST_F(NetConfigTest, AddressEntries)
{
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"192.168.1.100", true}, {"255.255.255.255", true}, {"0.0.0.0", true},
                 {"300.1.1.1", false},    {"abc", false},            {"10.0.0.1 ", false},
                 // Read by the classic conversion as another address than the text shows.
                 {"127.1", false},        {"0177.0.0.1", false},     {"010.0.0.1", false},
                 {"0x7f.0.0.1", false},   {"2130706433", false},     {"127.0.0.01", false}};
    for (const auto& c : cases) {
        NetConfigModel m;
        m.Begin(false, "10.0.0.1", 13000);
        const std::string message = m.CheckIpAddress(c.text);
        EXPECT_EQ(message.empty(), c.accepted) << c.text;
        EXPECT_EQ(m.NetAddress, c.accepted ? std::string(c.text) : std::string("10.0.0.1")) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(message, "Invalid Net Dot Notation, IP Address will not change");
        }
    }
    // While the controls are being filled the checks do nothing.
    NetConfigModel m;
    m.Begin(false, "10.0.0.1", 13000);
    m.Loading = true;
    EXPECT_EQ(m.CheckIpAddress("abc"), "");
    EXPECT_EQ(m.CheckPort("0"), "");
    m.EnableClicked(true);
    EXPECT_FALSE(m.NetEnable);
    EXPECT_EQ(m.PortText(), "13000");
}

TEST_F(NetConfigTest, AcceptTakesTheValidEntriesAndKeepsTheRest)
{
    bool enable = false;
    std::string address = "192.168.1.100";
    int32_t port = 13000;
    const bool accepted = RunDialog(enable, address, port, [](TQm48v3NetConfigDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Network Configure");
        EXPECT_EQ(d.EditPort->text(), "13000");
        EXPECT_EQ(d.EditIpAddress->text(), "192.168.1.100");
        d.CheckBoxEnableNetwork->click();
        d.EditIpAddress->setText("10.1.2.3");
        d.EditPort->setText("123456");
        d.OKBtn->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(enable);
    EXPECT_EQ(address, "10.1.2.3");
    EXPECT_EQ(port, 13000);
    EXPECT_TRUE(logcapture::Contains("Invalid IP Port, IP Port will not change")) << logcapture::Dump();
    EXPECT_EQ(logcapture::Count("Invalid IP Port"), 1);

    // Enter in the port field checks it at once.
    logcapture::Clear();
    RunDialog(enable, address, port, [](TQm48v3NetConfigDlg& d) {
        d.EditPort->setText("2000");
        d.EditPort->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(d.EditPort, &enter);
        EXPECT_EQ(d.Model.NetPort, 2000);
        d.OKBtn->click();
    });
    EXPECT_EQ(port, 2000);
}

// The dialog opens centred on the screen, not over the window that opened it.
TEST_F(NetConfigTest, OpensCentredOnTheScreen)
{
    QWidget owner;
    owner.setGeometry(10, 10, 200, 120);
    owner.show();
    bool enable = false;
    std::string address = "192.168.1.100";
    int32_t port = 13000;
    QRect placed;
    QRect screen;
    TQm48v3NetConfigDlg dialog(&owner);
    QTimer::singleShot(0, &dialog, [&] {
        placed = dialog.frameGeometry();
        screen = dialog.screen()->availableGeometry();
        dialog.CancelBtn->click();
    });
    EXPECT_FALSE(dialog.ShowNetConfig(enable, address, port));
    ASSERT_FALSE(screen.isEmpty());
    EXPECT_LE(std::abs(placed.center().x() - screen.center().x()), 3) << placed.x() << "," << placed.y();
    EXPECT_LE(std::abs(placed.center().y() - screen.center().y()), 3) << placed.x() << "," << placed.y();
}

namespace {

// Real boxes, as the program shows them: each takes the focus from the dialog while it is up.
// A timer records each box's text and closes it.
class NetConfigBoxes : public NetConfigTest {
protected:
    void SetUp() override
    {
        NetConfigTest::SetUp();
        closer.Start();
    }
    void TearDown() override
    {
        closer.Stop();
        NetConfigTest::TearDown();
    }
    static void Enter(QLineEdit* edit)
    {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &key);
    }
    // The dialog active again after a box, with the focus where it was: a box's run ends with it
    // closed, but this platform activates no window of its own accord then.
    static bool Reactivate(QDialog& dialog)
    {
        dialog.activateWindow();
        return support::Pump(5000, [&] { return QApplication::activeWindow() == &dialog; });
    }
    // Runs the dialog with `script` acting on it once it is shown and active.
    bool Run(bool& enable, std::string& address, int32_t& port, const std::function<void(TQm48v3NetConfigDlg&)>& script)
    {
        TQm48v3NetConfigDlg dialog(nullptr);
        QTimer::singleShot(0, &dialog, [&] {
            dialog.activateWindow();
            support::Pump(5000, [&] { return QApplication::activeWindow() == &dialog; });
            script(dialog);
        });
        return dialog.ShowNetConfig(enable, address, port);
    }

    support::BoxCloser closer;
    std::vector<std::string>& boxes = closer.Texts;
};

}  // namespace

// Enter in a field runs that field's check and nothing more: a taken entry becomes the value, a
// refused one shows its box once; the dialog stays open for "Accept" either way. Leaving the
// field and "Accept" check the same entry again without a second box.
TEST_F(NetConfigBoxes, EnterChecksItsFieldOnlyAndARefusalIsToldOnce)
{
    const struct {
        bool portField;
        const char* text;
        const char* box;  // null: taken
    } cases[] = {{true, "2000", nullptr},
                 {false, "10.1.2.3", nullptr},
                 {true, "70000", "Invalid IP Port, IP Port will not change"},
                 {true, "", "Invalid IP Port, IP Port will not change"},
                 {false, "1.2.3.x", "Invalid Net Dot Notation, IP Address will not change"}};
    for (const auto& c : cases) {
        boxes.clear();
        tones.Clear();
        bool enable = false;
        std::string address = "192.168.1.100";
        int32_t port = 13000;
        const std::vector<std::string> told = c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{};
        const bool accepted = Run(enable, address, port, [&](TQm48v3NetConfigDlg& d) {
            QLineEdit* field = c.portField ? d.EditPort : d.EditIpAddress;
            QLineEdit* other = c.portField ? d.EditIpAddress : d.EditPort;
            field->setFocus();
            field->setText(c.text);
            Enter(field);
            EXPECT_TRUE(Reactivate(d)) << c.text;
            EXPECT_EQ(QApplication::focusWidget(), field) << c.text;
            EXPECT_TRUE(d.isVisible()) << c.text << ": Enter closed the dialog";
            EXPECT_EQ(boxes, told) << c.text;
            EXPECT_EQ(d.Model.NetPort, c.portField && !c.box ? 2000 : 13000) << c.text;
            EXPECT_EQ(d.Model.NetAddress, !c.portField && !c.box ? "10.1.2.3" : "192.168.1.100") << c.text;
            Enter(field);  // the same entry once more
            Reactivate(d);
            other->setFocus(Qt::TabFocusReason);  // the operator leaves the field
            EXPECT_EQ(QApplication::focusWidget(), other) << c.text;
            EXPECT_EQ(boxes, told) << c.text;
            if (d.isVisible())
                d.OKBtn->click();
        });
        EXPECT_TRUE(accepted) << c.text;
        EXPECT_EQ(boxes, told) << c.text;
        EXPECT_EQ(tones.Events().empty(), c.box == nullptr) << c.text;
        EXPECT_EQ(port, c.portField && !c.box ? 2000 : 13000) << c.text;
        EXPECT_EQ(address, !c.portField && !c.box ? "10.1.2.3" : "192.168.1.100") << c.text;
    }
}

// A click on "Accept" takes the focus from a field with a refused entry (that check shows the
// box), then checks both fields itself: one box, and the dialog closes accepted.
TEST_F(NetConfigBoxes, AcceptFromAFieldWithARefusedEntryShowsOneBoxAndAccepts)
{
    bool enable = false;
    std::string address = "192.168.1.100";
    int32_t port = 13000;
    const bool accepted = Run(enable, address, port, [&](TQm48v3NetConfigDlg& d) {
        d.EditIpAddress->setText("10.1.2.3");
        d.EditPort->setFocus();
        d.EditPort->setText("70000");
        d.OKBtn->setFocus(Qt::MouseFocusReason);  // what the press of a click does first
        d.OKBtn->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(boxes, std::vector<std::string>{"Invalid IP Port, IP Port will not change"});
    EXPECT_EQ(port, 13000);
    EXPECT_EQ(address, "10.1.2.3");
}

// A refusal is told again once the operator typed another entry, also the same bad one after a
// good one; a field's refusal does not silence the other field's.
TEST_F(NetConfigBoxes, ANewEntryIsToldAgain)
{
    bool enable = false;
    std::string address = "192.168.1.100";
    int32_t port = 13000;
    const bool accepted = Run(enable, address, port, [&](TQm48v3NetConfigDlg& d) {
        for (const char* text : {"0", "70000", "2000", "70000"}) {
            d.EditPort->setFocus();
            d.EditPort->setText(text);
            Enter(d.EditPort);
            Reactivate(d);
        }
        d.EditIpAddress->setFocus();
        d.EditIpAddress->setText("0");
        Enter(d.EditIpAddress);
        Reactivate(d);
        d.OKBtn->click();
    });
    EXPECT_TRUE(accepted);
    const std::string p = "Invalid IP Port, IP Port will not change";
    EXPECT_EQ(boxes, (std::vector<std::string>{p, p, p, "Invalid Net Dot Notation, IP Address will not change"}));
    EXPECT_EQ(port, 2000);
    EXPECT_EQ(address, "192.168.1.100");
}

TEST_F(NetConfigTest, CancelAndEscapeLeaveEverything)
{
    for (const bool useEscape : {false, true}) {
        bool enable = true;
        std::string address = "192.168.1.100";
        int32_t port = 13000;
        const bool accepted = RunDialog(enable, address, port, [&](TQm48v3NetConfigDlg& d) {
            d.CheckBoxEnableNetwork->click();
            d.EditIpAddress->setText("10.9.9.9");
            d.EditPort->setText("999");
            if (useEscape) {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&d, &esc);
            } else {
                d.CancelBtn->click();
            }
        });
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(enable);
        EXPECT_EQ(address, "192.168.1.100");
        EXPECT_EQ(port, 13000);
    }
}

// The item opens the dialog on the program's settings; an accepted dialog stores them, says a
// restart is needed and drops " Network" from the caption until then.
TEST_F(NetConfigTest, NetConfigItemEditsTheSettingsAndAsksForARestart)
{
    ProgramState = StateClosed;
    PlaybackMode = false;
    UnderServer = false;
    CallLog calls;
    {
        TQm48V3MainForm form([&](ServerWindow*, void*) { return std::make_unique<FakeHost>(calls); });
        form.show();
        support::Pump(3000, [&] { return form.Controller().Started(); });
        ASSERT_TRUE(form.Controller().Started());
        // The start-up stage sets the options from the (fake) last-state file; these stand for it.
        RxOptions.WantTcpControl = true;
        RxOptions.TcpRemoteAddress = "192.168.1.100";
        RxOptions.TcpPortNum = 13000;
        form.Controller().RefreshDisplay();
        EXPECT_NE(form.windowTitle().toStdString().find(" Network"), std::string::npos);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TQm48v3NetConfigDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seen = true;
            EXPECT_TRUE(d->CheckBoxEnableNetwork->isChecked());
            EXPECT_EQ(d->EditIpAddress->text(), "192.168.1.100");
            d->EditIpAddress->setText("127.0.0.1");
            d->EditPort->setText("14000");
            d->OKBtn->click();
        });
        form.PopMenuNetConfig->trigger();
        EXPECT_TRUE(seen);
        EXPECT_EQ(RxOptions.TcpRemoteAddress, "127.0.0.1");
        EXPECT_EQ(RxOptions.TcpPortNum, 14000);
        EXPECT_TRUE(RxOptions.WantTcpControl);
        EXPECT_TRUE(logcapture::Contains("You Must Restart Application for this to take affect")) << logcapture::Dump();
        EXPECT_EQ(form.windowTitle().toStdString().find(" Network"), std::string::npos);
        form.close();
    }
    ProgramEnding = false;
    RxOptions.WantTcpControl = false;
}
