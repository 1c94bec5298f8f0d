// The small text-entry dialog that PromptInputAt shows at a screen point: a word-wrapped prompt,
// one edit and "OK". Enter or OK accepts, Esc or the window's close button cancels.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// The dialog's state and outcome, without a screen.
struct PromptInputModel {
    int32_t PosX = 0;
    int32_t PosY = 0;
    std::string EnteredText;
    uint8_t Cancelled = 1;

    void Begin(int32_t x, int32_t y, const std::string& text);
    void Accept(const std::string& editText);
    void Cancel();
    // Copies the entry into text when accepted; the result is the acceptance.
    bool Finish(std::string& text) const;
};

// Where the edit and the button go below a label that word wrap made labelHeight tall, and
// the client height that fits them.
struct PromptInputLayout {
    int EditTop;
    int ButtonTop;
    int ClientHeight;
};
PromptInputLayout LayOutPromptInput(int labelTop, int labelHeight, int buttonHeight);

class TMoxBorPromptInputDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 230;
    static constexpr int DesignClientHeight = 116;
    static constexpr int KeyEnter = 13;
    static constexpr int KeyEscape = 27;

    explicit TMoxBorPromptInputDlg(QWidget* owner = nullptr);
    ~TMoxBorPromptInputDlg() override;

    // Modal; true when accepted, and text then holds the entry.
    bool ShowPrompt(int32_t x, int32_t y, std::string& text, const std::string& prompt, const std::string& caption);
    const PromptInputModel& Model() const { return model_; }

    QLabel* LabelPrompt;
    QLineEdit* Edit1;
    QPushButton* ButtonAccept;

public slots:
    void FormShow();
    void Edit1KeyPress(int key);
    void ButtonAcceptClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int DialogWidth() const;   // the designed width, or the caption's when that is wider

    PromptInputModel model_;
};
