// expect 5:14: the case value 2 appears twice in a switch
fn f(x: i32) {
    switch (x) {
        case 1, 2 {}
        case 2 {}
        default {}
    }
}
