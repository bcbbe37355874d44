#pragma once

#include "app/form.h"

const WindowForm& aboutWindowForm();
void onAboutCommand(Program& program);
void onAboutOkClicked(Program& program);

// Help > 使用说明: a short usage window of the program's own.
void onUsageCommand(Program& program);
