// expect 4:5: entry point `main` cannot be called
@compute @workgroup_size(1) fn main() {}
fn f() {
    main();
}
