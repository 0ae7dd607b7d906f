// The writing side of `Batch`. The script fills one half of the rows while native code stores the other.

const { shared, empty_batch } = host;
const ROW_SIZE = 8;
const COUNT_CELL = 0;
const MAX_ROWS = 1024; // In each half, as in batch.cpp.
// The cell before the first row of the half being filled.
let base = 0;

api.emit = function (a, b, c, d, e, f, g) {
  if (shared[COUNT_CELL] === MAX_ROWS) base = empty_batch();
  const count = (shared[COUNT_CELL] | 0) + 1;
  const at = base + count * ROW_SIZE;
  shared[at] = a;
  shared[at + 1] = b;
  shared[at + 2] = c;
  shared[at + 3] = d;
  shared[at + 4] = e;
  shared[at + 5] = f;
  shared[at + 6] = g;
  shared[COUNT_CELL] = count;
};
