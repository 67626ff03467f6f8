const x = array(0x1.8p3f, 1e-3h, 0u, 0xFFi, .5, 1., 2147483647i);
