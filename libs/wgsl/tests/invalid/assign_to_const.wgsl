// expect 4:5: cannot assign to constant `C`
const C = 1;
fn f() {
    C = 2;
}
