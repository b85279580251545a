// The updater's entry routine: start the units, create the main window, run until it closes.
#include "app/Units.h"
#include "app/update.h"
#include "dialogs/Fonts.h"
#include "platform/Environment.h"
#include "platform/qt/QtUiServices.h"

#include <QApplication>
#include <clocale>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt sets the C locale from the environment too; this makes it explicit for LC_TIME and codesets.
    std::setlocale(LC_ALL, "");
    platform::QtUiServices ui;
    platform::InstallUi(&ui);
    InstallFontSubstitutes();
    platform::SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));

    int status = 0;
    {
        UnitLifetime units;
        UpdateForm = CreateForm<TUpdateForm>();
        UpdateForm->show();
        status = app.exec();
        delete UpdateForm;
        UpdateForm = nullptr;
    }
    platform::InstallUi(nullptr);
    return status;
}
