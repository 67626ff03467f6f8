// expect 3:5: a switch needs a `default` case
fn f(x: i32) {
    switch (x) {
        case 1 {}
    }
}
