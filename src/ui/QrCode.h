// SPDX-License-Identifier: Apache-2.0
// A QR code of a short text, for a phone's camera.
#pragma once

#include <QImage>

// Black modules on white with the standard four-module margin, each module scale pixels square.
// A null image where the program was built without a QR encoder.
QImage qrCode(const QString &text, int scale);
