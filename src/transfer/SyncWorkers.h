// The threads that wait for the disk to sync files and folders.
#pragma once

class QThreadPool;

// Syncs mostly wait: for the disk, and for the journal commit that other syncs share. Kept apart
// from QtConcurrent's pool (as many threads as cores, and shared with copies and sweeps), they
// never queue behind other work, and the syncs of many clients are in flight at once, so that the
// file system can commit them together.
QThreadPool &syncWorkers();
