// Where the store's log lines go: the standard error, unless the program
// takes them into its own log. Each line comes with its level: 0 a failure
// the store expects and passes over (a schema step that finds its work
// done, an old table or trigger that is not there), 1 information, 2 a
// failure. The sink is called on the thread that runs the store function.
#pragma once

using StoreLogSink = void (*)(int level, const char* line);
void SetStoreLogSink(StoreLogSink sink) noexcept;
