// The writing side of `Batch`.

const { shared, empty_batch } = host;
const ROW_SIZE = 8;
const COUNT_CELL = 0;
const MAX_ROWS = 1024; // As in batch.cpp.

api.emit = function (a, b, c, d, e, f, g) {
  if (shared[COUNT_CELL] === MAX_ROWS) empty_batch();
  const count = (shared[COUNT_CELL] | 0) + 1;
  const at = count * ROW_SIZE;
  shared[at] = a;
  shared[at + 1] = b;
  shared[at + 2] = c;
  shared[at + 3] = d;
  shared[at + 4] = e;
  shared[at + 5] = f;
  shared[at + 6] = g;
  shared[COUNT_CELL] = count;
};
