#pragma once
// The UI services over Qt: QMessageBox, the application override cursor, the keyboard
// modifiers and the screens. The program installs one instance after creating QApplication.
#include "platform/UiServices.h"

namespace platform {

class QtUiServices : public UiServices {
public:
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowNotice(const std::string& text, const std::string& caption) override;
    void SetCursor(CursorShape shape) override;
    CursorShape Cursor() const override;
    KeyState Keys() const override;
    std::vector<Rect> Monitors() const override;
    Rect PrimaryWorkArea() const override;
    std::vector<Rect> WorkAreas() const override;
    bool CanPlaceWindows() const override;
};

} // namespace platform
