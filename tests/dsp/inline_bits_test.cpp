// Inline code of bit manipulation, moves and address computation.
