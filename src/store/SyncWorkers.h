// SPDX-License-Identifier: Apache-2.0
// The threads that do uploads' disk work: syncing files and folders, and writing what arrives.
#pragma once

class QThreadPool;

// Syncs mostly wait: for the disk, and for the journal commit that other syncs share. Kept apart
// from QtConcurrent's pool (as many threads as cores, and shared with copies and sweeps), they
// never queue behind other work, and the syncs of many clients are in flight at once, so that the
// file system can commit them together.
QThreadPool &syncWorkers();
// Moving an upload's bytes into its file is mostly copying into the file's pages: with the rounds
// of many uploads spread over these threads every core copies, where the event loop alone would
// keep one busy. A few more threads than cores keep them all copying while one waits for the disk.
QThreadPool &receiveWorkers();
