// SPDX-License-Identifier: Apache-2.0
// The six pictures the status icon can show, numbered as the window's hidden Image1 to Image6.
#pragma once

enum class StatusPicture {
    Image1 = 1,  // a hard disk: receiving a file
    Image2 = 2,  // a person: user logged in or disconnected
    Image3 = 3,  // an empty folder: directory requested, created or set; upload finished
    Image4 = 4,  // a monitor: server started
    Image5 = 5,  // a red circle with a white cross: any error
    Image6 = 6,  // a folder with documents: server stopped, and the picture at start
};
