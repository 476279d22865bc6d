-- header comment
Other = 1
FernhollowDB = {1, 2.5, -3e2, 0x1F, "a\"b", nil, true, {x = false; [1] = "y"}}
