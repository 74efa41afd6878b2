// The copy order: the job holds a reader as well as its writer, the master
// CD goes into the reader, and each copy is written straight from it by
// cdrecord (data CDs) or cdrdao (any CD), verified when asked and ejected.
#pragma once

class WriterJob;

// Throws "waiting for the master CD cancelled", the reservations' and the
// tools' failures; both drives are given back on every path.
void copyOrder(WriterJob& job);
