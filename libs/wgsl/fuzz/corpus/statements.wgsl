fn f(p: ptr<function, i32>) -> i32 { loop { continuing { break if *p > 2; } } for (var i = 0; i < 2; i++) { switch i { case 0, default: {} } } while (false) {} _ = 1; (*p) <<= 1u; return 0; }
