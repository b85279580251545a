#include "platform/UiServices.h"

#include <iostream>

namespace platform {
namespace {

// Stands in until the program installs its toolkit services, so the runtime works (and tests
// run) without a window system; it invents one ordinary screen so layouts stay sane.
class FallbackUi final : public UiServices {
public:
    void ShowMessage(const std::string& text, const std::string& caption) override {
        std::cerr << caption << ": " << text << '\n';
    }
    void SetCursor(CursorShape shape) override { m_cursor = shape; }
    CursorShape Cursor() const override { return m_cursor; }
    KeyState Keys() const override { return {}; }
    std::vector<Rect> Monitors() const override { return {Screen}; }
    Rect PrimaryWorkArea() const override { return Screen; }

private:
    static constexpr Rect Screen{0, 0, 1024, 768};
    CursorShape m_cursor = CursorShape::Default;
};

FallbackUi& Fallback() {
    static FallbackUi fallback;
    return fallback;
}

UiServices*& Installed() {
    static UiServices* installed = nullptr;
    return installed;
}

} // namespace

std::vector<Rect> UiServices::WorkAreas() const {
    std::vector<Rect> areas = Monitors();
    if (!areas.empty()) areas.front() = PrimaryWorkArea();
    return areas;
}

UiServices& Ui() {
    return Installed() != nullptr ? *Installed() : Fallback();
}

void InstallUi(UiServices* services) {
    Installed() = services;
}

} // namespace platform
