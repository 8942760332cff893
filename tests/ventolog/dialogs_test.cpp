/*
 * Drives the viewer's About, filter and comm-settings dialogs and checks what each control shows
 * and what reaches the viewer's filters or the registry. Dialogs opened through Command are
 * handled by lambdas queued on modal().dialogs before the command runs; each lambda inspects and
 * clicks controls, then ends the dialog through Click. The comm-settings dialog is instead built
 * directly on the test's registry, and its results are read back with RegReadNumber and
 * RegReadText.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "platform/desktop/controls.h"
#include "platform/module_version.h"
#include "tests/ventolog/viewer_fixture.h"
#include "ventolog/about_dlg.h"
#include "ventolog/comm_settings_dlg.h"
#include "ventolog/filter_setup_dlg.h"

namespace {

// Finds a push button by control id and clicks it. ASSERT_NE returns only from this helper, so a
// missing button skips the click while the calling script keeps running.
void Click(QDialog& dialog, int id) {
  QPushButton* button = desktop::FindControl<QPushButton>(&dialog, id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

TEST_F(ViewerTest, TheAboutBoxOfAProgramWithoutVersionInformationSaysUnknown) {
  StartViewer();
  std::string version;
  // Queued before the command so the modal host runs it when the About box opens; it copies the
  // read-only version text out and closes with OK.
  modal().dialogs.push_back([&](QDialog& dialog) {
    auto* text = desktop::FindControl<QLineEdit>(&dialog, kIdVersionText);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    version = text->text().toStdString();
    Click(dialog, desktop::kIdOk);
  });
  Command(kCmdAppAbout);
  EXPECT_EQ(modal().dialogCaptions, std::vector<std::string>{"About Ventolog"});
  EXPECT_EQ(version, "Software Version - Unknown");

  // This reads the built program's module, not this test process, whose About box above reported
  // Unknown.
  std::string programVersion;
  ASSERT_TRUE(platform::ReadModuleVersionValue(
      WG_VENTOLOG_PROGRAM, "\\StringFileInfo\\040904b0\\FileVersion", &programVersion));
  EXPECT_EQ(programVersion, "4, 1, 0, 1") << "what the program's own About box shows";
}

TEST_F(ViewerTest, EachFilterCheckBoxShowsAndTogglesItsOwnBit) {
  StartViewer();
  // Each case pairs a filter command with the name table its boxes should show and a pointer to
  // the TraceFilters member it edits, so one loop covers both dialogs.
  struct Case {
    int command;
    const char (*names)[kTraceNameLength];
    uint32_t TraceFilters::*mask;
  };
  const Case cases[] = {
      {kCmdProcedureFilter, g_TraceWhereNames, &TraceFilters::uiWhere},
      {kCmdTypeFilter, g_TraceTypeNames, &TraceFilters::uiType},
  };
  for (const Case& c : cases) {
    // Bits 0, 1, 16 and 31 are set, so both halves of the id range hold checked and unchecked
    // boxes.
    const uint32_t before = 0x80010003u;
    viewer().Filters().*c.mask = before;
    // Captures c and before by reference; Command below runs the lambda within the same iteration.
    modal().dialogs.push_back([&](QDialog& dialog) {
      auto& filter = static_cast<FilterSetupDlg&>(dialog);
      EXPECT_EQ(dialog.windowTitle(), "Filter Type Setup");
      // Every box is clicked once, so every bit flips and the stored mask must end as ~before,
      // e.g. 0x80010003 becomes 0x7FFEFFFC.
      for (int bit = 0; bit < 32; ++bit) {
        auto* box = desktop::FindControl<QCheckBox>(&dialog, FilterCheckBoxId(bit));
        ASSERT_NE(box, nullptr) << bit;
        EXPECT_EQ(box->text().toStdString(), c.names[bit]) << bit;
        EXPECT_EQ(box->isChecked(), ((before >> bit) & 1u) != 0) << bit;
        // Mask is read before each click, so the check is that only this bit changed.
        uint32_t mask = filter.Mask();
        box->click();
        EXPECT_EQ(filter.Mask(), mask ^ (1u << bit)) << "bit " << bit;
        EXPECT_EQ(box->isChecked(), ((filter.Mask() >> bit) & 1u) != 0) << bit;
      }
      Click(dialog, desktop::kIdOk);
    });
    Command(c.command);
    EXPECT_EQ(viewer().Filters().*c.mask, ~before) << c.command;
  }
  // Ids run 1022 to 1037 for bits 0 to 15 and 1054 to 1069 for bits 16 to 31, with 16 unused ids
  // between the halves.
  EXPECT_EQ(FilterCheckBoxId(0), 1022);
  EXPECT_EQ(FilterCheckBoxId(15), 1037);
  EXPECT_EQ(FilterCheckBoxId(16), 1054);
  EXPECT_EQ(FilterCheckBoxId(31), 1069);
}

TEST_F(ViewerTest, CancelInAFilterDialogChangesNothing) {
  StartViewer();
  const TraceFilters before = viewer().Filters();
  for (int command : {kCmdProcedureFilter, kCmdTypeFilter}) {
    modal().dialogs.push_back([](QDialog& dialog) {
      // Flips three bits across both halves so that Cancel has changes to discard.
      for (int bit : {31, 20, 0})
        desktop::FindControl<QCheckBox>(&dialog, FilterCheckBoxId(bit))->click();
      Click(dialog, desktop::kIdCancel);
    });
    Command(command);
    EXPECT_TRUE(modal().dialogs.empty()) << "command " << command << " showed no dialog";
  }
  EXPECT_EQ(viewer().Filters().uiWhere, before.uiWhere);
  EXPECT_EQ(viewer().Filters().uiType, before.uiType);
}

TEST_F(ViewerTest, TheCommSettingsDialogShowsAndStoresTheRegistryCodes) {
  struct Case {
    uint32_t parity, stopBits, baudRate, dataBits;
    const char* port;
    const char *parityShown, *stopBitsShown, *baudShown, *dataShown, *portShown;
  };
  // Stored codes on the left, expected list texts on the right; parity 9 and stop-bits 7 lie
  // outside the codes written back below and show as Even and 1, and the lower-case "com3" shows
  // as COM3.
  const Case cases[] = {
      {2, 0, 9600, 8, "COM1", "Even", "1", "9600", "8", "COM1"},
      {0, 1, 115200, 7, "com3", "None", "1.5", "115200", "7", "COM3"},
      {1, 2, 110, 5, "COM4", "Odd", "2", "110", "5", "COM4"},
      {3, 7, 128000, 6, "COM2", "Mark", "1", "128000", "6", "COM2"},
      {4, 0, 300, 8, "COM1", "Space", "1", "300", "8", "COM1"},
      {9, 0, 9600, 8, "COM1", "Even", "1", "9600", "8", "COM1"},
  };
  for (const Case& c : cases) {
    RegWriteNumber(registry(), kCommPortSettingsKey, kParityValue, c.parity);
    RegWriteNumber(registry(), kCommPortSettingsKey, kNumStopBitsValue, c.stopBits);
    RegWriteNumber(registry(), kCommPortSettingsKey, kBaudRateValue, c.baudRate);
    RegWriteNumber(registry(), kCommPortSettingsKey, kNumDataBitsValue, c.dataBits);
    RegWriteText(registry(), kCommPortSettingsKey, kCommPortValue, c.port);
    CommSettingsDlg dialog(nullptr, *registry());
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    auto shown = [&](int id) {
      return desktop::FindControl<QComboBox>(&dialog, id)->currentText().toStdString();
    };
    EXPECT_EQ(shown(kIdParityList), c.parityShown) << c.parity;
    EXPECT_EQ(shown(kIdStopBitsList), c.stopBitsShown) << c.stopBits;
    EXPECT_EQ(shown(kIdBaudRateList), c.baudShown) << c.baudRate;
    EXPECT_EQ(shown(kIdDataBitsList), c.dataShown) << c.dataBits;
    EXPECT_EQ(shown(kIdPortList), c.portShown) << c.port;
  }

  struct Choice {
    const char* parity;
    uint32_t parityStored;
    const char* stopBits;
    uint32_t stopBitsStored;
  };
  // Each choice selects texts and expects the code written on OK: None 0, Odd 1, Even 2, Mark 3,
  // Space 4 for parity, and 1, 1.5, 2 as 0, 1, 2 for stop bits.
  for (Choice choice :
       {Choice{"Space", 4, "1.5", 1}, Choice{"Even", 2, "2", 2}, Choice{"Mark", 3, "1", 0},
        Choice{"None", 0, "1", 0}, Choice{"Odd", 1, "2", 2}}) {
    CommSettingsDlg dialog(nullptr, *registry());
    auto select = [&](int id, const char* text) {
      auto* list = desktop::FindControl<QComboBox>(&dialog, id);
      list->setCurrentIndex(list->findText(text));
    };
    select(kIdParityList, choice.parity);
    select(kIdStopBitsList, choice.stopBits);
    select(kIdBaudRateList, "19200");
    select(kIdDataBitsList, "6");
    select(kIdPortList, "COM2");
    Click(dialog, desktop::kIdOk);
    // The fallback 99 is no valid code, so a value never written cannot pass as 0.
    EXPECT_EQ(RegReadNumber(registry(), kCommPortSettingsKey, kParityValue, 99),
              choice.parityStored)
        << choice.parity;
    EXPECT_EQ(RegReadNumber(registry(), kCommPortSettingsKey, kNumStopBitsValue, 99),
              choice.stopBitsStored)
        << choice.stopBits;
    EXPECT_EQ(RegReadNumber(registry(), kCommPortSettingsKey, kBaudRateValue, 0), 19200u);
    EXPECT_EQ(RegReadNumber(registry(), kCommPortSettingsKey, kNumDataBitsValue, 0), 6u);
    char port[kRegistryTextLength];
    RegReadText(registry(), kCommPortSettingsKey, kCommPortValue, "", port);
    EXPECT_STREQ(port, "COM2");
  }
}

TEST_F(ViewerTest, CancelInTheCommSettingsDialogAndUnknownValuesStoreNothing) {
  RegWriteNumber(registry(), kCommPortSettingsKey, kBaudRateValue, 12345);
  RegWriteText(registry(), kCommPortSettingsKey, kCommPortValue, "ttyUSB0");
  {
    CommSettingsDlg dialog(nullptr, *registry());
    // 12345 matches no baud-rate entry, so the list shows no selection at all.
    EXPECT_EQ(desktop::FindControl<QComboBox>(&dialog, kIdBaudRateList)->currentIndex(), -1);
    desktop::FindControl<QComboBox>(&dialog, kIdParityList)->setCurrentIndex(0);
    Click(dialog, desktop::kIdCancel);
  }
  EXPECT_EQ(RegReadNumber(registry(), kCommPortSettingsKey, kParityValue, 99), 0u);
  {
    // Opened again and confirmed untouched, to see what OK writes back for values the lists could
    // not show.
    CommSettingsDlg dialog(nullptr, *registry());
    Click(dialog, desktop::kIdOk);
  }
  EXPECT_EQ(RegReadNumber(registry(), kCommPortSettingsKey, kBaudRateValue, 0), 12345u)
      << "a value no entry begins with stays as it is";
  char port[kRegistryTextLength];
  RegReadText(registry(), kCommPortSettingsKey, kCommPortValue, "", port);
  EXPECT_STREQ(port, "ttyUSB0");
}

}  // namespace
