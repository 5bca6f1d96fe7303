#pragma once

class QLineEdit;

// Password boxes show each character as '*' whatever the widget style's own mark is.
void ShowPasswordAsStars(QLineEdit* edit);
