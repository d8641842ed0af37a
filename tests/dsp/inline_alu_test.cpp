// Inline code of the data-ALU instructions outside parallel moves.
