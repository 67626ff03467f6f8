enable f16;
requires packed_4x8_integer_dot_product;
diagnostic(off, a.b);
alias T = f16;
const_assert 1 < 2;
