// What a waiting job or client makes of its client's input: a line either
// cancels the wait, answers a question of the waiting job or goes on to
// another job of the same order, and stays pending as the next command
// unless it was consumed.
#pragma once

class JobReporter;
class OrderState;
class WriterJob;

// Looks at one line: the one passed on to the job's writer, else, when the
// reporter reads the client and poll is set, the client's next line. Answers
// change the order's acceptance and close the job's tray, so that the disc
// is inspected again; true when the wait is to end as cancelled. job is null,
// or has no writer yet, for a client that waits in a line.
bool filterClientLine(JobReporter& client, bool poll, OrderState& order, WriterJob* job, int connectionNo);
