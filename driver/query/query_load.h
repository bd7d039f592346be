#pragma once
// zelvsc-query's options beyond the plain query (query_main.cpp):
//   --load-card READER ATR   inserts a card, as the manager's Load does
//                            (also --load-card=READER ATR).
// RunQueryOption handles argv when it holds any argument and gives the exit
// status: 0 done, 1 the driver did not answer or refused, 2 bad arguments.

int RunQueryOption(int argc, char** argv);
