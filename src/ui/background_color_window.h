/*
 * Declares the form of the background color window and its handlers.
 */
#pragma once

#include "app/form.h"

const WindowForm& backgroundColorWindowForm();
void onSetBackground(Program& program);
void onBackgroundColorPicked(Program& program);
void onBackgroundCloseClicked(Program& program);
