// The demo's message boxes: plain boxes with the program's name as caption, the library's
// explanation of its own failures and the name of any other result.
#pragma once

#include <string>

#include "whorlgate.h"

class QWidget;

void ShowBox(QWidget* parent, const std::string& text);

// The name a non-negative result code goes by, "(unknown result code)" for the others.
const char* ResultName(WGResult result);

// The details box: what WhorlgateGetResultDetails says about the last failure.
void ShowDetailsBox(QWidget* parent);

// Reports a result other than the one a command hoped for: the details box for the library's
// failures (negative codes), "Whorlgate returned " and the result's name otherwise.
void ReportResult(QWidget* parent, WGResult result);
