// The program's fixed sizes, each written once.
#pragma once

constexpr int MAX_ROWS = 1000000;          // rows per block: a block report every MAX_ROWS lines
constexpr int MAX_CHAN = 20;               // largest number of data channels
constexpr int MAX_FIELDS = MAX_CHAN + 1;   // a record's numbers after its clock: the stamp and up to MAX_CHAN values
