/*
 * Builds the comm-port settings dialog. It has five lists, for port, baud rate, data bits, parity
 * and stop bits, each filled from a fixed table and preset from the values stored under the
 * comm-port settings key. OK writes the selections back to the registry. Port, baud rate and data
 * bits are stored as their shown text, the numbers parsed from it. Parity and stop bits are stored
 * as the codes in the CodedEntry tables. accept looks a code up by the selected row, so each
 * table's order must stay the order its list was filled in.
 */
#include "ventolog/comm_settings_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <span>

#include "platform/desktop/controls.h"
#include "ventolog/viewer_settings.h"

namespace {

// A stored port that none of these begins with leaves the port list without a selection.
constexpr const char* kPorts[] = {"COM1", "COM2", "COM3", "COM4"};
constexpr const char* kBaudRates[] = {"110",   "300",   "600",    "1200",   "2400",
                                      "4800",  "9600",  "14400",  "19200",  "38400",
                                      "56000", "57600", "115200", "128000", "256000"};
constexpr const char* kDataBits[] = {"5", "6", "7", "8"};

// A list entry and the number it stands for in the registry.
struct CodedEntry {
  const char* text;
  uint32_t value;
};
// Listed by name, not by code; row 0, "Even", is stored as 2.
constexpr CodedEntry kParities[] = {
    {"Even", 2}, {"Mark", 3}, {"None", 0}, {"Odd", 1}, {"Space", 4},
};
// The codes 0, 1 and 2 stand for one, one and a half and two stop bits, as in CommSettings.
constexpr CodedEntry kStopBits[] = {{"1", 0}, {"1.5", 1}, {"2", 2}};
// What a stored number shows; any other number shows the fallback.
constexpr const char* kParityFallback = "Even";
constexpr const char* kStopBitsFallback = "1";

QComboBox* MakeList(QWidget* parent, int id, std::span<const char* const> entries) {
  auto* list = new QComboBox(parent);
  desktop::SetControlId(list, id);
  for (const char* entry : entries) list->addItem(QString::fromUtf8(entry));
  return list;
}

QComboBox* MakeList(QWidget* parent, int id, std::span<const CodedEntry> entries) {
  auto* list = new QComboBox(parent);
  desktop::SetControlId(list, id);
  for (const CodedEntry& entry : entries) list->addItem(QString::fromUtf8(entry.text));
  return list;
}

// Selects the first entry that begins with `text`, without regard to case; no entry is
// selected when none does.
void SelectStartingWith(QComboBox* list, const QString& text) {
  // Matching by prefix picks the first entry in list order. A stored baud rate of 11 would select
  // "110", and the stop-bits fallback "1" selects "1" rather than "1.5" because it comes first.
  // findText gives -1 when nothing matches, and index -1 clears the selection.
  list->setCurrentIndex(list->findText(text, Qt::MatchStartsWith));
}

// A linear search by code; an unknown code such as parity 7 shows the fallback, here "Even".
const char* TextOfValue(std::span<const CodedEntry> entries, uint32_t value, const char* fallback) {
  for (const CodedEntry& entry : entries) {
    if (entry.value == value) return entry.text;
  }
  return fallback;
}

}  // namespace

CommSettingsDlg::CommSettingsDlg(QWidget* parent, const RegistryRoot& registry)
    : QDialog(parent), registry_(registry) {
  setWindowTitle(QStringLiteral("Dialog"));
  port_ = MakeList(this, kIdPortList, kPorts);
  baudRate_ = MakeList(this, kIdBaudRateList, kBaudRates);
  dataBits_ = MakeList(this, kIdDataBitsList, kDataBits);
  parity_ = MakeList(this, kIdParityList, kParities);
  stopBits_ = MakeList(this, kIdStopBitsList, kStopBits);

  char port[kRegistryTextLength];
  RegReadText(&registry_, kCommPortSettingsKey, kCommPortValue, kDefaultCommPort, port);
  SelectStartingWith(port_, QString::fromUtf8(port));
  // Stored numbers are turned into decimal text so they can be matched against the entries by
  // prefix.
  SelectStartingWith(baudRate_, QString::number(RegReadNumber(&registry_, kCommPortSettingsKey,
                                                              kBaudRateValue, kDefaultBaudRate)));
  SelectStartingWith(
      dataBits_, QString::number(RegReadNumber(&registry_, kCommPortSettingsKey, kNumDataBitsValue,
                                               kDefaultDataBits)));
  uint32_t parity = RegReadNumber(&registry_, kCommPortSettingsKey, kParityValue, kDefaultParity);
  SelectStartingWith(parity_, QString::fromUtf8(TextOfValue(kParities, parity, kParityFallback)));
  uint32_t stopBits =
      RegReadNumber(&registry_, kCommPortSettingsKey, kNumStopBitsValue, kDefaultStopBits);
  SelectStartingWith(stopBits_,
                     QString::fromUtf8(TextOfValue(kStopBits, stopBits, kStopBitsFallback)));

  auto* form = new QFormLayout;
  // The letter after & in each label is a shortcut. Making the list the label's buddy lets that
  // shortcut move focus to the list.
  for (auto [label, list] : {std::pair{"&Port:", port_}, std::pair{"&Baud Rate:", baudRate_},
                             std::pair{"&Data Bits:", dataBits_}, std::pair{"P&arity:", parity_},
                             std::pair{"&Stop Bits:", stopBits_}}) {
    form->addRow(new QLabel(QString::fromUtf8(label), this), list);
    qobject_cast<QLabel*>(form->labelForField(list))->setBuddy(list);
  }
  auto* buttons = desktop::DialogButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

// All writes happen before QDialog::accept, so the registry already holds the new values when the
// dialog reports acceptance.
void CommSettingsDlg::accept() {
  // A list without a selection (a stored value that none of its entries begins with) leaves
  // its value as it is rather than storing an empty text or a zero.
  if (port_->currentIndex() >= 0) {
    RegWriteText(&registry_, kCommPortSettingsKey, kCommPortValue,
                 port_->currentText().toUtf8().constData());
  }
  for (auto [list, name] :
       {std::pair{baudRate_, kBaudRateValue}, std::pair{dataBits_, kNumDataBitsValue}}) {
    if (list->currentIndex() < 0) continue;
    // The entry's text is parsed as a number: "115200" is stored as 115200.
    RegWriteNumber(&registry_, kCommPortSettingsKey, name,
                   static_cast<uint32_t>(list->currentText().toULong()));
  }
  if (parity_->currentIndex() >= 0) {
    // The selected row indexes kParities directly; this holds because MakeList added the entries
    // in table order.
    RegWriteNumber(&registry_, kCommPortSettingsKey, kParityValue,
                   kParities[parity_->currentIndex()].value);
  }
  if (stopBits_->currentIndex() >= 0) {
    RegWriteNumber(&registry_, kCommPortSettingsKey, kNumStopBitsValue,
                   kStopBits[stopBits_->currentIndex()].value);
  }
  // Closes the dialog with the Accepted result only after the selections are stored.
  QDialog::accept();
}
