// expect 3:5: `break` must be inside a loop or a switch
fn f() {
    break;
}
