// SPDX-License-Identifier: Apache-2.0
// How an upload's numbers and outcome read to the operator, in the transfer list and in notices.
#pragma once

#include "UploadRecord.h"

#include <QString>

namespace UploadTexts {

// 3.2 MB, 512 bytes: decimal units, as file managers show sizes.
QString size(qint64 bytes);
QString rate(double bytesPerSecond);
QString duration(qint64 milliseconds);
// The client's address without its port: 192.0.2.7, 2001:db8::7.
QString clientAddress(const UploadRecord &record);
// "stored", "replaced an earlier file", "discarded: the client went away", "receiving"; with
// " (resumed at 1.2 MB)" after it for an upload that went on from a cut one.
QString result(const UploadRecord &record);
// The file's name as the client gave it, without its folders.
QString fileName(const UploadRecord &record);
// One finished upload in a line: "photo.jpg, 3.2 MB, from 192.168.1.20".
QString notice(const UploadRecord &record);

}  // namespace UploadTexts
